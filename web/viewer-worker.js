// The decoder of the viewer, in a Web Worker so that a long pass never freezes the page. It
// holds the open file and a pass-by-pass decoder of the C API (tyx.js, tyx.wasm) and answers
// each request of the page with one message:
//   {type: 'open', id, bytes, scale, passes} -> 'opened' {info, blocks}, then a 'picture'
//   {type: 'show', id, scale, passes}        -> 'picture' {id, scale, passes, width, height,
//                                                channels, pixels}
// or 'failed' {id, text, open} with the C API's status text (open: whether a file is still
// open). Requests are answered in order; passes < 0 means the file's default.
'use strict';

importScripts('tyx.js');

// Where tyx_info and tyx_block keep their fields in the module's 32-bit memory (the build
// checks these against the header: StructLayout.cpp).
const INFO_SIZE = 64;
const BLOCK_SIZE = 136;
const BLOCK_TEXT = 40;
// tyx_status values the worker reports itself.
const TYX_ERROR_OUT_OF_MEMORY = 7;
const TYX_ERROR_INTERNAL = 11;

const modulePromise = createTyxModule();
let M = null;
let file = null;     // {ptr, size}: the open file in the module's memory
let decoder = 0;     // tyx_decoder*, or 0
let decoderScale = 0;

class StatusError extends Error {}

function statusText(status) {
    return M.UTF8ToString(M._tyx_status_text(status));
}

function check(status) {
    if (status !== 0)
        throw new StatusError(statusText(status));
}

function view() {
    // A fresh view each time: the memory's buffer changes when it grows.
    return new DataView(M.HEAPU8.buffer);
}

// Runs fn with `bytes` bytes of scratch memory, released afterwards.
function withScratch(bytes, fn) {
    const ptr = M._malloc(bytes);
    if (!ptr)
        throw new StatusError(statusText(TYX_ERROR_OUT_OF_MEMORY));
    try {
        M.HEAPU8.fill(0, ptr, ptr + bytes);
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
        return {
            width: v.getUint32(p, true),
            height: v.getUint32(p + 4, true),
            channels: v.getInt32(p + 8, true),
            format: v.getInt32(p + 12, true),
            version: v.getInt32(p + 16, true),
            chroma: v.getInt32(p + 20, true),
            defaultPasses: v.getInt32(p + 24, true),
        };
    });
}

function readBlocks() {
    return withScratch(8, (out) => {
        check(M._tyx_get_blocks(file.ptr, file.size, out, out + 4));
        const v = view();
        const list = v.getUint32(out, true);
        const count = v.getUint32(out + 4, true);
        const fields = new Int32Array(count * 10);
        const texts = new Array(count);
        for (let i = 0; i < count; ++i) {
            const b = list + i * BLOCK_SIZE;
            for (let f = 0; f < 10; ++f)
                fields[i * 10 + f] = v.getInt32(b + 4 * f, true);
            texts[i] = M.UTF8ToString(b + BLOCK_TEXT, 96);
        }
        M._tyx_free(list);
        return {fields, texts};
    });
}

// The pictures of the passes run at the decoder's scale, newest last, within KEEP_BYTES: a
// step back is served from them instead of decoding again from the grey start.
const KEEP_BYTES = 64 << 20;
const kept = new Map();
let keptBytes = 0;

function keepPicture() {
    const p = withScratch(12, (out) => {
        const ptr = M._tyx_decoder_picture(decoder, out, out + 4, out + 8);
        const v = view();
        const width = v.getUint32(out, true);
        const height = v.getUint32(out + 4, true);
        const channels = v.getInt32(out + 8, true);
        if (!ptr)
            throw new StatusError(statusText(TYX_ERROR_INTERNAL));
        return {width, height, channels,
                pixels: M.HEAPU8.slice(ptr, ptr + width * height * channels)};
    });
    const passes = M._tyx_decoder_passes(decoder);
    if (kept.has(passes)) {
        keptBytes -= kept.get(passes).pixels.length;
        kept.delete(passes);
    }
    kept.set(passes, p);
    keptBytes += p.pixels.length;
    for (const [n, old] of kept) {
        if (keptBytes <= KEEP_BYTES || n === passes)
            break;
        kept.delete(n);
        keptBytes -= old.pixels.length;
    }
    return p;
}

function forgetPictures() {
    kept.clear();
    keptBytes = 0;
}

// The picture of `passes` passes at `scale`: kept, or decoded on from the decoder's passes, or
// from the grey start when the decoder is past them or at another scale.
function picture(scale, passes) {
    if (decoder && decoderScale !== scale)
        closeDecoder();
    let shown = decoder ? kept.get(passes) : undefined;
    if (!shown) {
        if (decoder && M._tyx_decoder_passes(decoder) > passes)
            closeDecoder();
        if (!decoder) {
            withScratch(4, (out) => {
                check(M._tyx_decoder_create(file.ptr, file.size, scale, out));
                decoder = view().getUint32(out, true);
            });
            decoderScale = scale;
            shown = keepPicture();
        }
        while (M._tyx_decoder_passes(decoder) < passes) {
            check(M._tyx_decoder_pass(decoder));
            shown = keepPicture();
        }
        shown = shown || kept.get(passes);
    }
    // A copy goes to the page (its buffer is handed over); the kept one stays.
    return {type: 'picture', scale, passes, width: shown.width, height: shown.height,
            channels: shown.channels, pixels: shown.pixels.slice()};
}

function open(request) {
    closeFile();
    const bytes = new Uint8Array(request.bytes);
    const ptr = M._malloc(Math.max(bytes.length, 1));
    if (!ptr)
        throw new StatusError(statusText(TYX_ERROR_OUT_OF_MEMORY));
    M.HEAPU8.set(bytes, ptr);
    file = {ptr, size: bytes.length};
    try {
        const info = readInfo();
        const blocks = readBlocks();
        postMessage({type: 'opened', info, blocks}, [blocks.fields.buffer]);
        return info;
    } catch (e) {
        closeFile();
        throw e;
    }
}

function show(id, scale, passes) {
    try {
        const shown = picture(scale, passes);
        shown.id = id;
        postMessage(shown, [shown.pixels.buffer]);
    } catch (e) {
        // The file stays open: another scale or number of passes may still be shown.
        closeDecoder();
        throw e;
    }
}

onmessage = async (event) => {
    const request = event.data;
    try {
        M = M || await modulePromise;
        if (request.type === 'open') {
            const info = open(request);
            show(request.id, request.scale, request.passes < 0 ? info.defaultPasses : request.passes);
        } else if (request.type === 'show' && file) {
            show(request.id, request.scale, request.passes);
        }
    } catch (e) {
        const text = e instanceof StatusError ? e.message : 'The decoder failed: ' + e;
        postMessage({type: 'failed', id: request.id, text, open: file !== null});
    }
};
