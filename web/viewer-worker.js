// The decoder of the viewer, in a Web Worker so that a long decode never freezes the page. It
// holds the open file and answers each request of the page in order:
//   {type: 'open', id, bytes, scale, passes} -> a 'picture', 'opened' {id, info}, then
//                                               'blocks' {id, blocks}
//   {type: 'show', id, scale, passes, step}  -> 'picture' {id, scale, passes, width, height,
//                                               channels, alpha, rgba, decodeMs}
// or 'failed' {id, text, open} with the C API's status text (open: whether a file is still
// open). passes < 0 means the file's default, the picture the encoder measured (the picture
// of an open names its passes only in its 'opened'). A picture is decoded at once, its passes
// run without a picture for each; `step` (the page stepping or playing the passes) keeps a
// pass-by-pass decoder instead, so that the next pass costs one pass. `rgba` is the picture
// as RGBA for the canvas: its alpha where the file has one (`alpha` true; else opaque), its
// colours taken through the file's ICC profile into sRGB where that is a matrix/TRC profile
// (icc.js), a deeper picture at 8 bits. `decodeMs` is the time in the decoder's calls (the
// copies for the page are not counted). Each picture is followed, where the page's origin
// allows digests, by 'digest' {id, decoded: "WIDTHxHEIGHT HEX"}, the SHA-256 of the decoder's
// own pixels (grey one byte a pixel, colour R, G, B; of a file with alpha R, G, B, A, grey in
// all three), before the profile.
// 'opened' carries what the head says (tyx_info: depth, alpha, lossless, the boxes kept) and
// `profile`, the note on the colour profile (empty without one).
// Once the module is loaded and warmed up the worker says 'ready' {build}: the name of the
// build it runs.
'use strict';

// The build with threads needs memory shared between workers, which browsers give only to a
// page served cross-origin isolated; the build with SIMD needs WebAssembly SIMD. Each build is
// a NAME.js and NAME.wasm pair made by scripts/build-web.sh.
function simdSupported() {
    // A module of one function that returns i8x16.splat(0), a v128: valid only where SIMD is.
    return WebAssembly.validate(new Uint8Array([
        0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0, 65, 0,
        253, 15, 11]));
}

const SIMD = simdSupported();
const THREADS = SIMD && self.crossOriginIsolated === true &&
    typeof SharedArrayBuffer === 'function';
let BUILD = THREADS ? 'tyx-threads' : SIMD ? 'tyx' : 'tyx-nosimd';

importScripts('icc.js');

// Loads and starts a build; the threads' workers load its script again, from its address.
function startBuild() {
    try {
        importScripts(BUILD + '.js');
        return createTyxModule(
            {mainScriptUrlOrBlob: new URL(BUILD + '.js', self.location.href).href});
    } catch (e) {
        return Promise.reject(e);
    }
}

// A build with threads that cannot start (missing, or no shared memory of its size to be had)
// leaves the one-thread build.
const modulePromise = startBuild().catch((e) => {
    if (BUILD !== 'tyx-threads')
        throw e;
    BUILD = 'tyx';
    return startBuild();
});

// Where tyx_info and tyx_block keep their fields in the module's 32-bit memory (the build
// checks these against the header: StructLayout.cpp).
const INFO_SIZE = 64;
const BLOCK_SIZE = 136;
const BLOCK_TEXT = 40;
// tyx_status values the worker names.
const TYX_ERROR_TOO_LARGE = 6;
const TYX_ERROR_OUT_OF_MEMORY = 7;
const TYX_ERROR_UNSUPPORTED_SCALE = 10;
const TYX_ERROR_INTERNAL = 11;
// tyx_get_metadata's kinds, and tyx_info's bit of each box.
const TYX_METADATA_ICC = 0;
// tyx_decode_options (scale, passes, threads, max_pixels, reserved[16]) and tyx_pixel_format
// (channels, bits, alpha, reserved[5]): their sizes (StructLayout.cpp checks them).
const DECODE_OPTIONS_SIZE = 88;
const PIXEL_FORMAT_SIZE = 32;

let M = null;
// The open file in the module's memory: {ptr, size, info, profile (icc.js's reading of its
// profile, or null)}.
let file = null;
let decoder = 0;     // tyx_decoder*, or 0
let decoderScale = 0;
let decodeMs = 0;    // the time in the decoder's calls for the picture asked for last

// A small colour picture decoded once at the start (warm-up.tyx, samples/chelsea.png coded by
// `tyx encode --format adaptive`): the browser optimises the module's code on it, so that the
// first file the page opens does not run on code it has not optimised yet (a 12-megapixel
// file's first decode takes 0.45 s after it, 0.77 s without). Without the file, no warm-up.
async function warmUp() {
    try {
        const response = await fetch('warm-up.tyx');
        if (!response.ok)
            return;
        const bytes = new Uint8Array(await response.arrayBuffer());
        const ptr = M._malloc(Math.max(bytes.length, 1));
        if (!ptr)
            return;
        heap().set(bytes, ptr);
        withScratch(16, (out) => {
            if (M._tyx_decode(ptr, bytes.length, 1, -1, out, out + 4, out + 8, out + 12) === 0)
                M._tyx_free(view().getUint32(out, true));
        });
        M._free(ptr);
    } catch (e) {
        // Only a help: the page works without it.
    }
}

const ready = modulePromise.then(async (module) => {
    M = module;
    await warmUp();
});

ready.then(() => postMessage({type: 'ready', build: BUILD}),
           (e) => postMessage({type: 'failed', id: 0, open: false,
                               text: `The decoder could not be started: ${e}`}));

// A refusal of the library: its status and the status's text.
class StatusError extends Error {
    constructor(status) {
        super(statusText(status));
        this.status = status;
    }
}

function statusText(status) {
    return M.UTF8ToString(M._tyx_status_text(status));
}

function check(status) {
    if (status !== 0)
        throw new StatusError(status);
}

// Fresh views each time: the memory's buffer changes when it grows (with threads, the thread
// that grew it may be another one, so the memory itself is asked).
function heap() {
    return M.wasmMemory ? new Uint8Array(M.wasmMemory.buffer) : M.HEAPU8;
}

function view() {
    return new DataView(heap().buffer);
}

// Runs fn with `bytes` bytes of scratch memory, released afterwards.
function withScratch(bytes, fn) {
    const ptr = M._malloc(bytes);
    if (!ptr)
        throw new StatusError(TYX_ERROR_OUT_OF_MEMORY);
    try {
        heap().fill(0, ptr, ptr + bytes);
        return fn(ptr);
    } finally {
        M._free(ptr);
    }
}

function closeDecoder() {
    if (decoder)
        M._tyx_decoder_free(decoder);
    decoder = 0;
    forgetPictures();
}

function closeFile() {
    closeDecoder();
    if (file)
        M._free(file.ptr);
    file = null;
}

function readInfo() {
    return withScratch(INFO_SIZE, (p) => {
        check(M._tyx_get_info(file.ptr, file.size, p));
        const v = view();
        // depth, alpha, lossless and metadata: the fields of the library's 1.3 (zero before it,
        // where they were reserved).
        return {
            width: v.getUint32(p, true),
            height: v.getUint32(p + 4, true),
            channels: v.getInt32(p + 8, true),
            format: v.getInt32(p + 12, true),
            version: v.getInt32(p + 16, true),
            chroma: v.getInt32(p + 20, true),
            defaultPasses: v.getInt32(p + 24, true),
            depth: v.getInt32(p + 32, true) || 8,
            alpha: v.getInt32(p + 36, true) !== 0,
            lossless: v.getInt32(p + 40, true) !== 0,
            metadata: v.getUint32(p + 44, true),
        };
    });
}

// The file's ICC profile read by icc.js, or null when it keeps none.
function readProfile() {
    if (!(file.info.metadata & (1 << TYX_METADATA_ICC)) || !M._tyx_get_metadata)
        return null;
    return withScratch(8, (out) => {
        check(M._tyx_get_metadata(file.ptr, file.size, TYX_METADATA_ICC, out, out + 4));
        const v = view();
        const box = v.getUint32(out, true), size = v.getUint32(out + 4, true);
        return box ? TyxIcc.read(heap().slice(box, box + size)) : null;
    });
}

// What the head says, before the first picture: the picture is made with its alpha and
// profile. A head refused here is refused again, with the decoder's reason, by the decode.
function readHead() {
    try {
        file.info = readInfo();
    } catch (e) {
        if (!(e instanceof StatusError))
            throw e;
        file.info = null;
        return;
    }
    try {
        file.profile = readProfile();
    } catch (e) {
        if (!(e instanceof StatusError))
            throw e;
        // The decode tells what is wrong with the file; the profile is not applied meanwhile.
        file.profile = {kind: 'other', convert: null,
                        note: `colour profile not applied (${e.message})`};
    }
}

// The picture of a file with alpha or more than 8 bits decoded whole at a scale and passes
// through tyx_decode_into: RGBA (grey in R, G and B) with alpha, else the file's own channels,
// each sample rounded from the file's depth to 8 bits as `tyx decode` rounds, with no limit on
// its size (as tyx_decode). `release` frees its pixels.
function decodedInto(scale, passes) {
    const alpha = file.info.alpha;
    const channels = alpha ? 4 : file.info.channels === 3 ? 3 : 1;
    return withScratch(DECODE_OPTIONS_SIZE + PIXEL_FORMAT_SIZE + 8, (p) => {
        M._tyx_decode_options_init(p);
        let v = view();
        v.setFloat64(p, scale, true);
        v.setInt32(p + 8, passes, true);
        v.setBigUint64(p + 16, 0n, true);
        const format = p + DECODE_OPTIONS_SIZE, size = format + PIXEL_FORMAT_SIZE;
        v.setInt32(format, channels, true);
        v.setInt32(format + 4, 8, true);
        v.setInt32(format + 8, alpha ? 1 : 0, true);
        check(M._tyx_decoded_size(file.ptr, file.size, p, size, size + 4));
        v = view();
        const width = v.getUint32(size, true), height = v.getUint32(size + 4, true);
        const bytes = width * height * channels;
        const buffer = M._malloc(Math.max(bytes, 1));
        if (!buffer)
            throw new StatusError(TYX_ERROR_OUT_OF_MEMORY);
        try {
            const start = performance.now();
            check(M._tyx_decode_into(file.ptr, file.size, p, format, buffer, bytes,
                                     width * channels, size, size + 4));
            decodeMs += performance.now() - start;
            const rgba = alpha ? new Uint8ClampedArray(heap().slice(buffer, buffer + bytes).buffer)
                               : rgbaOf(buffer, width * height, channels);
            toSrgb(rgba);
            return {width, height, channels, rgba, ptr: buffer, digest: null,
                    release: () => M._free(buffer)};
        } catch (e) {
            M._free(buffer);
            throw e;
        }
    });
}

// A picture's colours from the file's profile into sRGB, in place (alpha untouched).
function toSrgb(rgba) {
    if (file.profile && file.profile.convert)
        file.profile.convert(rgba);
}

function readBlocks() {
    return withScratch(8, (out) => {
        check(M._tyx_get_blocks(file.ptr, file.size, out, out + 4));
        const v = view();
        const list = v.getUint32(out, true);
        const count = v.getUint32(out + 4, true);
        const fields = new Int32Array(count * 10);
        const texts = new Array(count);
        const words = new Int32Array(heap().buffer);
        for (let i = 0; i < count; ++i) {
            const b = list + i * BLOCK_SIZE;
            fields.set(words.subarray(b >> 2, (b >> 2) + 10), i * 10);
            texts[i] = M.UTF8ToString(b + BLOCK_TEXT, 96);
        }
        M._tyx_free(list);
        return {fields, texts};
    });
}

// Copies a picture out of the module's memory as RGBA for the canvas, its colours through
// the profile. Its digest is taken later (takeDigest) from `ptr`, the decoder's pixels, while
// they are still there.
function copyPicture(ptr, width, height, channels) {
    const rgba = rgbaOf(ptr, width * height, channels);
    toSrgb(rgba);
    return {width, height, channels, rgba, ptr, digest: null};
}

// The module's grey or R, G, B pixels at `ptr` as opaque RGBA, out of its memory.
function rgbaOf(ptr, n, channels) {
    const out = M._malloc(Math.max(n * 4, 1));
    if (!out)
        throw new StatusError(TYX_ERROR_OUT_OF_MEMORY);
    try {
        M._web_rgba(ptr, n, channels, out);
        return new Uint8ClampedArray(heap().slice(out, out + n * 4).buffer);
    } finally {
        M._free(out);
    }
}

function digestOf(bytes, width, height) {
    if (!(self.crypto && crypto.subtle))
        return null;
    return crypto.subtle.digest('SHA-256', bytes)
        .then((d) => `${width}x${height} ` +
              Array.from(new Uint8Array(d), (v) => v.toString(16).padStart(2, '0')).join(''));
}

// Takes the digest of a picture's own pixels (a promise of "WIDTHxHEIGHT HEX") where the
// origin offers digests, once: the module's memory at `ptr` is the picture's only until the
// decoder goes on.
function takeDigest(p) {
    if (p.ptr) {
        const pixels = heap().subarray(p.ptr, p.ptr + p.width * p.height * p.channels);
        // The digest takes its copy now; shared memory (threads) must be copied first.
        p.digest = digestOf(M.wasmMemory ? pixels.slice() : pixels, p.width, p.height);
    }
    p.ptr = 0;
}

// The pictures of the passes run by the stepping decoder, newest last, within KEEP_BYTES: a
// step back is served from them instead of decoding again from the grey start. A picture too
// large for several to be kept is taken only at the passes asked for.
const KEEP_BYTES = 64 << 20;
const kept = new Map();
let keptBytes = 0;

function decoderPicture() {
    return withScratch(12, (out) => {
        // The picture is made on demand (colour, the last filters): part of the decode.
        const start = performance.now();
        const ptr = M._tyx_decoder_picture(decoder, out, out + 4, out + 8);
        decodeMs += performance.now() - start;
        const v = view();
        const width = v.getUint32(out, true);
        const height = v.getUint32(out + 4, true);
        const channels = v.getInt32(out + 8, true);
        if (!ptr)
            throw new StatusError(TYX_ERROR_INTERNAL);
        return copyPicture(ptr, width, height, channels);
    });
}

function keep(passes, p) {
    if (kept.has(passes)) {
        keptBytes -= kept.get(passes).rgba.length;
        kept.delete(passes);
    }
    kept.set(passes, p);
    keptBytes += p.rgba.length;
    for (const [n, old] of kept) {
        if (keptBytes <= KEEP_BYTES || n === passes)
            break;
        kept.delete(n);
        keptBytes -= old.rgba.length;
    }
}

function forgetPictures() {
    kept.clear();
    keptBytes = 0;
}

// The picture of `passes` passes at `scale` from the stepping decoder: kept, or decoded on
// from the decoder's passes, or from the grey start when the decoder is past them or at
// another scale.
function steppedPicture(scale, passes) {
    if (decoder && decoderScale !== scale)
        closeDecoder();
    const found = decoder ? kept.get(passes) : undefined;
    if (found)
        return found;
    if (decoder && M._tyx_decoder_passes(decoder) > passes)
        closeDecoder();
    if (!decoder) {
        withScratch(4, (out) => {
            check(M._tyx_decoder_create(file.ptr, file.size, scale, out));
            decoder = view().getUint32(out, true);
        });
        decoderScale = scale;
    }
    const pixelBytes = file.info.width * file.info.height * scale * scale * 4;
    const keepEach = pixelBytes <= KEEP_BYTES / 8;
    let shown = null;
    for (;;) {
        const done = M._tyx_decoder_passes(decoder);
        if (done === passes || keepEach) {
            shown = decoderPicture();
            keep(done, shown);
            if (done !== passes)
                takeDigest(shown);  // the next pass overwrites its pixels
        }
        if (done >= passes)
            break;
        const start = performance.now();
        check(M._tyx_decoder_pass(decoder));
        decodeMs += performance.now() - start;
    }
    return shown;
}

// The picture decoded at once, with no decoder kept; `release` frees the decoder's pixels.
function decodedPicture(scale, passes) {
    if (file.info && (file.info.alpha || file.info.depth > 8))
        return decodedInto(scale, passes);
    return withScratch(16, (out) => {
        const start = performance.now();
        check(M._tyx_decode(file.ptr, file.size, scale, passes, out, out + 4, out + 8, out + 12));
        decodeMs += performance.now() - start;
        const v = view();
        const ptr = v.getUint32(out, true);
        try {
            const p = copyPicture(ptr, v.getUint32(out + 4, true), v.getUint32(out + 8, true),
                                  v.getInt32(out + 12, true));
            p.release = () => M._tyx_free(ptr);
            return p;
        } catch (e) {
            M._tyx_free(ptr);
            throw e;
        }
    });
}

// Opens a file and shows its picture first: what its head says is read after the picture
// has gone to the page.
function open(request) {
    closeFile();
    const bytes = new Uint8Array(request.bytes);
    const ptr = M._malloc(Math.max(bytes.length, 1));
    if (!ptr)
        throw new StatusError(TYX_ERROR_OUT_OF_MEMORY);
    heap().set(bytes, ptr);
    file = {ptr, size: bytes.length, info: null, profile: null};
    readHead();
    let failure = null;
    try {
        show(request);
    } catch (e) {
        failure = e;
    }
    // A file refused at this size only (a scale it does not offer, a picture too large for the
    // memory) stays open for another size; a damaged one is closed.
    const sizeOnly = failure instanceof StatusError &&
        [TYX_ERROR_TOO_LARGE, TYX_ERROR_OUT_OF_MEMORY, TYX_ERROR_UNSUPPORTED_SCALE]
            .includes(failure.status);
    if (failure && !sizeOnly) {
        closeFile();
        throw failure;
    }
    try {
        if (!file.info)
            file.info = readInfo();
        postMessage({type: 'opened', id: request.id, info: file.info,
                     profile: file.profile ? file.profile.note : ''});
    } catch (e) {
        closeFile();
        throw e;
    }
    if (failure)
        throw failure;
}

function show(request) {
    const {id, scale} = request;
    const passes = request.passes >= 0 ? request.passes :
        file.info ? file.info.defaultPasses : -1;
    try {
        decodeMs = 0;
        // The stepping decoder serves a step, and any picture it holds or reaches by going on.
        // A picture with alpha or more bits is decoded whole at every step: the stepping
        // decoder gives no alpha, and its 8-bit pictures are its own, not the file's samples
        // rounded as `tyx decode` rounds them. (The adaptive code's passes are few.)
        const whole = file.info !== null && (file.info.alpha || file.info.depth > 8);
        const stepped = passes >= 0 && !whole &&
            (request.step || (decoder && decoderScale === scale &&
                              (kept.has(passes) || M._tyx_decoder_passes(decoder) <= passes)));
        let p;
        if (stepped) {
            p = steppedPicture(scale, passes);
        } else {
            closeDecoder();
            p = decodedPicture(scale, request.passes < 0 ? -1 : passes);
        }
        // A copy goes to the page (its buffer is handed over); a kept picture stays. The
        // digest follows, once the picture is on its way.
        try {
            const rgba = stepped ? p.rgba.slice() : p.rgba;
            postMessage({type: 'picture', id, scale, passes, width: p.width, height: p.height,
                         channels: p.channels, alpha: p.channels === 4, rgba, decodeMs},
                        [rgba.buffer]);
            takeDigest(p);
        } finally {
            if (p.release)
                p.release();
        }
        if (p.digest)
            p.digest.then((decoded) => postMessage({type: 'digest', id, decoded}));
    } catch (e) {
        // The file stays open: another scale or number of passes may still be shown.
        closeDecoder();
        throw e;
    }
}

onmessage = async (event) => {
    const request = event.data;
    try {
        await ready;
        if (request.type === 'open') {
            open(request);
            const blocks = readBlocks();
            postMessage({type: 'blocks', id: request.id, blocks}, [blocks.fields.buffer]);
        } else if (request.type === 'show' && file) {
            show(request);
        }
    } catch (e) {
        const text = e instanceof StatusError ? e.message : 'The decoder failed: ' + e;
        postMessage({type: 'failed', id: request.id, text, open: file !== null});
    }
};
