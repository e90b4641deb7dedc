// The TYX viewer page: opens a .tyx file (chosen, dropped, or named by
// ?src=NAME&passes=N&size=fit|0.5|1|2|4&overlay=1, all but src optional) and shows its final
// picture (the encoder's, unless passes are asked for) fitted to the window or at half, one,
// two or four times its size; steps or plays its passes from the grey start on request, draws
// its partition and saves the picture as PNG. The decoding runs in viewer-worker.js.
//
// A picture with alpha is drawn with it, over a checkerboard; a file's matrix/TRC colour
// profile is applied (icc.js, in the worker), another named and left as sRGB; a deeper
// picture is shown at 8 bits. The status line names the file's depth, alpha, lossless code and
// the boxes it keeps.
//
// When a picture the page was asked for is drawn, document.body.dataset holds `passes`,
// `scale` and `decoded` = "WIDTHxHEIGHT HEX", HEX the SHA-256 of the decoder's pixels (grey one
// byte a pixel, colour R, G, B, with alpha R, G, B, A; rows without padding; before the
// profile); a refusal sets `error` to its text.
// `decodeMs` is the decoder's time for the picture drawn last and `shownMs` the time from a
// file's bytes to its first picture on the screen; `ready` is set once the decoder is loaded,
// `build` names the decoder's build.
'use strict';

const $ = (id) => document.getElementById(id);
const ui = {
    choose: $('choose'), previous: $('previous'), next: $('next'), play: $('play'),
    passes: $('passes'), size: $('size'), overlay: $('overlay'), plane: $('plane'),
    save: $('save'), canvases: $('canvases'),
    status: $('status'), error: $('error'), map: $('map'), stage: $('stage'), hint: $('hint'),
    picture: $('picture'), partition: $('partition'),
};

// Browsers refuse workers to a page opened from a file (file://): it must be served over http.
const SERVE_HINT = location.protocol === 'file:' ?
    ' Browsers start it only for a page served over http: see the README.' : '';

function startWorker() {
    try {
        return new Worker('viewer-worker.js');
    } catch (e) {
        return null;
    }
}

const worker = startWorker();
let lastId = 0;       // the id of the newest request; older answers are drawn, not published
let name = '';        // the open file's name
let info = null;      // tyx_info of the open file, null when none is open
let profileNote = '';  // what became of its colour profile (empty: it has none)
let blocks = null;    // {fields: Int32Array, 10 a block, texts}
let openId = 0;       // the id of the newest open request
let openedAt = 0;     // when its bytes were in hand (performance.now)
let want = null;      // {scale, passes}: what the page asked for last (passes < 0: the default)
let shown = null;     // the picture on the canvas: {scale, size, passes, width, height, channels}
let sizeChosen = false;  // a size given by the address or the Size control, kept for every file
let playing = false;  // stepping through the passes up to the file's default
let playTimer = 0;
let selected = -1;    // the clicked block

// A played pass stays on the screen at least this long.
const PLAY_STEP_MS = 250;

const LEGEND = 'Yellow: blocks coded by a map, blue: flat blocks. Click a block to see its ' +
    'domain and numbers.';

// One tyx_block's fields in `blocks.fields`, as the worker packs them.
const B_PLANE = 0, B_X = 1, B_Y = 2, B_W = 3, B_H = 4, B_DX = 5, B_DY = 6, B_DW = 7, B_DH = 8;

function request(message, transfer) {
    if (!worker)
        return;
    message.id = ++lastId;
    delete document.body.dataset.decoded;
    worker.postMessage(message, transfer || []);
}

function showError(text) {
    ui.error.textContent = text;
    ui.error.hidden = !text;
    if (text)
        document.body.dataset.error = text;
    else
        delete document.body.dataset.error;
}

function updateControls() {
    const open = info !== null;
    ui.previous.disabled = !open || want.passes <= 0;
    ui.next.disabled = !open;
    ui.play.disabled = !open;
    ui.play.textContent = playing ? '■ Stop' : '▶ Play';
    ui.play.title = playing ? 'Stop playing the passes' :
        'Play the passes from the grey start to the final picture';
    ui.save.disabled = !shown;
    ui.size.disabled = !open;
    ui.overlay.disabled = !open;
    ui.passes.textContent = open && want.passes >= 0 ? `pass ${want.passes}` : '';
    ui.hint.hidden = shown !== null;
}

// The scale the decoder works at for a value of the Size control: fitting shows the picture
// at scale 1, made smaller on the screen.
function decodeScale(size) {
    return size === 'fit' ? 1 : Number(size);
}

// The room the picture has on the screen without scrolling, in CSS pixels.
function room() {
    const top = ui.stage.getBoundingClientRect().top + window.scrollY;
    const below = ui.map.offsetHeight + 24;
    return {width: Math.max(ui.stage.clientWidth, 64),
            height: Math.max(window.innerHeight - top - below, 64)};
}

// What the screen shows of one picture pixel: below 1 when the picture is fitted.
function displayFactor() {
    if (!shown || shown.size !== 'fit')
        return 1;
    const r = room();
    return Math.min(1, r.width / shown.width, r.height / shown.height);
}

function describe() {
    if (!info)
        return shown ? `${name}: ${shown.width} × ${shown.height}` : '';
    // A lossless picture keeps its chroma whole and has no blocks.
    const chroma = info.lossless ? '' : info.chroma === 444 ? ' 4:4:4' : ' 4:2:0';
    const kind = info.channels === 3 ? `colour${chroma}` : 'grey';
    const format = info.format === 0 ? 'fixed grid' : 'adaptive code';
    const passes = (n) => `${n} pass${n === 1 ? '' : 'es'}`;
    let text = `${name}: ${info.width} × ${info.height}, ${kind}, ${format} ` +
        `(TYX version ${info.version})` +
        (blocks && blocks.texts.length ? `, ${blocks.texts.length} blocks` : '') + traits() +
        `; the encoder's picture after ${passes(info.defaultPasses)}`;
    if (profileNote)
        text += `; ${profileNote}`;
    if (shown) {
        const f = displayFactor();
        text += `. Shown: ${passes(shown.passes)} at ${shown.scale}× (${shown.width} × ` +
            `${shown.height})` + (f < 1 ? `, fitted to the window at ${Math.round(f * 100)} %`
                                        : '');
    }
    return text;
}

// What the file keeps beyond 8-bit pixels: ", 12 bits (shown at 8), alpha, lossless; boxes:
// ICC profile, EXIF, XMP".
function traits() {
    let text = '';
    if (info.depth && info.depth !== 8)
        text += `, ${info.depth} bits` + (info.depth > 8 ? ' (shown at 8)' : '');
    if (info.alpha)
        text += ', alpha';
    if (info.lossless)
        text += ', lossless';
    const boxes = ['ICC profile', 'EXIF', 'XMP'].filter((box, i) => info.metadata & (1 << i));
    if (boxes.length)
        text += `; boxes: ${boxes.join(', ')}`;
    return text;
}

function openBytes(fileName, buffer, passes) {
    name = fileName;
    info = blocks = shown = lastPicture = null;
    profileNote = '';
    selected = -1;
    stopPlaying();
    showError('');
    ui.map.textContent = ui.overlay.checked ? LEGEND : '';
    clearCanvas();
    // Without a size chosen, the size is 1 × or fit, decided once the picture's size is known.
    want = {scale: sizeChosen ? decodeScale(ui.size.value) : 1, passes};
    delete document.body.dataset.shownMs;
    openedAt = performance.now();
    request({type: 'open', bytes: buffer, scale: want.scale, passes}, [buffer]);
    openId = lastId;
    ui.status.textContent = `Opening ${fileName}…`;
    updateControls();
}

// Asks for a picture; `step` when the passes are stepped or played, so that the worker keeps a
// pass-by-pass decoder.
function show(scale, passes, step) {
    if (!info)
        return;
    want = {scale, passes};
    request({type: 'show', scale, passes, step: Boolean(step)});
    updateControls();
}

function stopPlaying() {
    playing = false;
    clearTimeout(playTimer);
}

function togglePlay() {
    if (!info)
        return;
    if (playing) {
        stopPlaying();
        // The pass on its way is the last one; without one, the picture shown stays.
        if (shown && want.passes === shown.passes)
            publish();
    } else {
        playing = true;
        show(want.scale, 0, true);
    }
    updateControls();
}

function clearCanvas() {
    for (const canvas of [ui.picture, ui.partition]) {
        canvas.width = 0;
        canvas.height = 0;
    }
}

let lastPicture = null;  // the message of the picture on the canvas

function drawPicture(p, size) {
    // A new canvas, put in place once drawn: when the browser refuses a canvas of that size,
    // the page keeps the picture it showed.
    const canvas = document.createElement('canvas');
    canvas.width = p.width;
    canvas.height = p.height;
    const context = canvas.getContext('2d');
    if (!context || canvas.width !== p.width || canvas.height !== p.height)
        throw new Error('the browser gives no canvas of that size');
    context.putImageData(new ImageData(p.rgba, p.width, p.height), 0, 0);
    canvas.id = 'picture';
    // Transparent pixels show the checkerboard behind the canvas.
    ui.canvases.classList.toggle('alpha', Boolean(p.alpha));
    ui.picture.replaceWith(canvas);
    ui.picture = canvas;
    shown = {scale: p.scale, size, passes: p.passes, width: p.width, height: p.height,
             channels: p.channels};
    lastPicture = p;
    // The canvas holds the pixels now; those of a picture with alpha are kept for Save as
    // PNG, since a canvas keeps its colours multiplied by alpha and gives them back rounded.
    if (!p.alpha)
        p.rgba = null;
    layout();
}

// Sizes the canvases on the screen: the picture's pixels one to one, or fitted to the window.
// The partition is drawn at the picture's pixels, or at the screen's when the picture is made
// smaller (its lines would vanish in the picture's).
function layout() {
    if (!shown)
        return;
    const f = displayFactor();
    const fitted = f < 1;
    const cssWidth = shown.width * f, cssHeight = shown.height * f;
    for (const canvas of [ui.picture, ui.partition]) {
        canvas.style.width = fitted ? `${cssWidth}px` : '';
        canvas.style.height = fitted ? `${cssHeight}px` : '';
    }
    ui.canvases.classList.toggle('fitted', fitted);
    const ratio = window.devicePixelRatio || 1;
    const width = fitted ? Math.max(1, Math.round(cssWidth * ratio)) : shown.width;
    const height = fitted ? Math.max(1, Math.round(cssHeight * ratio)) : shown.height;
    if (ui.partition.width !== width || ui.partition.height !== height) {
        ui.partition.width = width;
        ui.partition.height = height;
    }
    drawPartition();
}

// The factor from a plane's pixels to the partition canvas's.
function planeFactor(plane) {
    const subsampled = plane > 0 && info.chroma !== 444;
    return shown.scale * (subsampled ? 2 : 1) * ui.partition.width / shown.width;
}

function drawPartition() {
    const ctx = ui.partition.getContext('2d');
    ctx.clearRect(0, 0, ui.partition.width, ui.partition.height);
    if (!shown || !blocks || !ui.overlay.checked)
        return;
    const plane = Number(ui.plane.value);
    const f = planeFactor(plane);
    const b = blocks.fields;
    // Each block draws its top and left edges, so that neighbours share one line; the
    // picture's right and bottom edges close the last ones.
    ctx.lineWidth = 1;
    for (const flat of [false, true]) {
        ctx.strokeStyle = flat ? 'rgba(80, 200, 255, 0.7)' : 'rgba(255, 220, 0, 0.7)';
        ctx.beginPath();
        for (let i = 0; i < b.length; i += 10) {
            if (b[i + B_PLANE] !== plane || (b[i + B_DW] === 0) !== flat)
                continue;
            const x = Math.floor(b[i + B_X] * f) + 0.5, y = Math.floor(b[i + B_Y] * f) + 0.5;
            ctx.moveTo(x, Math.floor((b[i + B_Y] + b[i + B_H]) * f));
            ctx.lineTo(x, y);
            ctx.lineTo(Math.floor((b[i + B_X] + b[i + B_W]) * f), y);
        }
        ctx.stroke();
    }
    ctx.strokeStyle = 'rgba(255, 220, 0, 0.7)';
    ctx.beginPath();
    ctx.moveTo(ui.partition.width - 0.5, 0);
    ctx.lineTo(ui.partition.width - 0.5, ui.partition.height - 0.5);
    ctx.lineTo(0, ui.partition.height - 0.5);
    ctx.stroke();
    if (selected >= 0) {
        const s = selected * 10;
        ctx.fillStyle = 'rgba(255, 60, 60, 0.35)';
        ctx.fillRect(b[s + B_X] * f, b[s + B_Y] * f, b[s + B_W] * f, b[s + B_H] * f);
        if (b[s + B_DW] > 0) {
            ctx.strokeStyle = 'rgb(255, 60, 255)';
            ctx.lineWidth = 2;
            ctx.strokeRect(b[s + B_DX] * f + 1, b[s + B_DY] * f + 1, b[s + B_DW] * f - 2,
                           b[s + B_DH] * f - 2);
        }
    }
}

function selectBlockAt(event) {
    if (!shown || !blocks || !ui.overlay.checked)
        return;
    const rect = ui.partition.getBoundingClientRect();
    const plane = Number(ui.plane.value);
    const f = planeFactor(plane);
    const x = (event.clientX - rect.left) * ui.partition.width / rect.width / f;
    const y = (event.clientY - rect.top) * ui.partition.height / rect.height / f;
    const b = blocks.fields;
    selected = -1;
    for (let i = 0; i < b.length; i += 10) {
        if (b[i + B_PLANE] === plane && x >= b[i + B_X] && x < b[i + B_X] + b[i + B_W] &&
            y >= b[i + B_Y] && y < b[i + B_Y] + b[i + B_H]) {
            selected = i / 10;
            break;
        }
    }
    ui.map.textContent = selected < 0 ? LEGEND :
        `Block ${b[selected * 10 + B_X]}, ${b[selected * 10 + B_Y]} ` +
        `(${b[selected * 10 + B_W]} × ${b[selected * 10 + B_H]}): ${blocks.texts[selected]}`;
    drawPartition();
}

// Tells in the dataset what the canvas shows, once it is the picture asked for last and its
// passes are known; `decoded` once its digest is there (digests need a secure origin: https,
// or http on 127.0.0.1).
function publish() {
    const p = lastPicture;
    if (!p || p.id !== lastId || playing || p.passes < 0)
        return;
    const body = document.body.dataset;
    body.passes = String(p.passes);
    body.scale = String(p.scale);
    if (p.decoded)
        body.decoded = p.decoded;
}

function onWorkerMessage(event) {
    const m = event.data;
    if (m.type === 'ready') {
        document.body.dataset.build = m.build;
        document.body.dataset.ready = '1';
        return;
    }
    if (m.id > 0 && m.id < openId)
        return;  // an answer about the file open before
    if (m.type === 'opened') {
        // The picture of the file's default came first: its passes are known now.
        info = m.info;
        profileNote = m.profile || '';
        for (const p of [want, shown, lastPicture]) {
            if (p && p.passes < 0)
                p.passes = info.defaultPasses;
        }
        ui.plane.hidden = true;
        ui.plane.value = '0';
        publish();
    } else if (m.type === 'digest') {
        if (lastPicture && m.id === lastPicture.id) {
            lastPicture.decoded = m.decoded;
            publish();
        }
    } else if (m.type === 'blocks') {
        blocks = m.blocks;
        const planes = new Set();
        for (let i = 0; i < blocks.fields.length; i += 10)
            planes.add(blocks.fields[i + B_PLANE]);
        ui.plane.hidden = planes.size < 2;
        drawPartition();
    } else if (m.type === 'picture') {
        const first = m.id === openId;
        if (first && !sizeChosen) {
            // Fitted when larger than the window, else at 1 × (both decode at scale 1).
            const r = room();
            ui.size.value = m.width > r.width || m.height > r.height ? 'fit' : '1';
        }
        try {
            drawPicture(m, ui.size.value);
        } catch (e) {
            // A canvas or a copy of that size may be more than the browser gives a page.
            showError(`The picture of ${m.width} × ${m.height} pixels cannot be shown: ${e}`);
            stopPlaying();
            m.id = -1;
            if (shown) {
                want = {scale: shown.scale, passes: shown.passes};
                ui.size.value = shown.size;
            }
        }
        document.body.dataset.decodeMs = m.decodeMs.toFixed(1);
        if (m.id === lastId && ui.error.textContent)
            showError('');  // the picture asked for is there: an earlier refusal is over
        if (first && m.id === lastId) {
            // On the screen once the browser has painted the frame it is in.
            requestAnimationFrame(() => setTimeout(() => {
                if (m.id === openId)
                    document.body.dataset.shownMs = (performance.now() - openedAt).toFixed(1);
            }, 0));
        }
        if (m.id === lastId) {
            if (playing && m.passes < info.defaultPasses) {
                playTimer = setTimeout(() => show(m.scale, m.passes + 1, true), PLAY_STEP_MS);
            } else {
                stopPlaying();
                publish();
            }
        }
    } else if (m.type === 'failed') {
        showError(m.text);
        stopPlaying();
        if (!m.open) {
            info = blocks = shown = null;
            clearCanvas();
        } else if (shown && m.id === lastId) {
            // The file stays as it was shown (a size it does not offer, say).
            want = {scale: shown.scale, passes: shown.passes};
            ui.size.value = shown.size;
        }
    }
    ui.status.textContent = describe();
    if (shown && shown.size === 'fit') {
        // The status may have taken another line: the room for the picture is known now.
        layout();
        ui.status.textContent = describe();
    }
    updateControls();
}

if (worker) {
    worker.onmessage = onWorkerMessage;
    worker.onerror = (event) => {
        showError(`The decoder could not be started: ${event.message || 'no reason given'}.` +
                  SERVE_HINT);
    };
} else {
    showError('The decoder could not be started.' + SERVE_HINT);
}

async function openFile(file) {
    try {
        openBytes(file.name, await file.arrayBuffer(), -1);
    } catch (e) {
        showError(`${file.name} could not be read: ${e.message}`);
    }
}

async function openUrl(src, passes) {
    try {
        const response = await fetch(src);
        if (!response.ok)
            throw new Error(`${response.status} ${response.statusText}`);
        openBytes(src.split('/').pop(), await response.arrayBuffer(), passes);
    } catch (e) {
        showError(`${src} could not be loaded: ${e.message}`);
    }
}

// A PNG file of RGBA pixels (8 bits, no filter), compressed by the browser's own deflate.
const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

function pngChunk(type, data) {
    const chunk = new Uint8Array(12 + data.length);
    const v = new DataView(chunk.buffer);
    v.setUint32(0, data.length);
    for (let i = 0; i < 4; ++i)
        chunk[4 + i] = type.charCodeAt(i);
    chunk.set(data, 8);
    let crc = 0xffffffff;
    for (let i = 4; i < 8 + data.length; ++i)
        crc = CRC_TABLE[(crc ^ chunk[i]) & 255] ^ (crc >>> 8);
    v.setUint32(8 + data.length, (crc ^ 0xffffffff) >>> 0);
    return chunk;
}

async function rgbaPng(rgba, width, height) {
    const rows = new Uint8Array((4 * width + 1) * height);
    for (let y = 0; y < height; ++y)
        rows.set(rgba.subarray(4 * width * y, 4 * width * (y + 1)), (4 * width + 1) * y + 1);
    const zlib = await new Response(
        new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer();
    const head = new Uint8Array(13);
    const v = new DataView(head.buffer);
    v.setUint32(0, width);
    v.setUint32(4, height);
    head.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, no filter, not interlaced
    return new Blob([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk('IHDR', head),
                     pngChunk('IDAT', new Uint8Array(zlib)), pngChunk('IEND', new Uint8Array(0))],
                    {type: 'image/png'});
}

function savePng() {
    if (!shown)
        return;
    const p = lastPicture;
    const write = (blob) => {
        if (!blob) {
            showError('The picture could not be made into a PNG file.');
            return;
        }
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = name.replace(/\.tyx$/i, '') + '.png';
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    };
    // A picture with alpha from its own pixels, exactly; an opaque one from the canvas.
    if (p && p.rgba && typeof CompressionStream === 'function')
        rgbaPng(p.rgba, p.width, p.height).then(write, () => write(null));
    else
        ui.picture.toBlob(write, 'image/png');
}

ui.choose.addEventListener('change', () => {
    if (ui.choose.files.length)
        openFile(ui.choose.files[0]);
    ui.choose.value = '';
});
ui.previous.addEventListener('click', () => {
    stopPlaying();
    if (info && want.passes > 0)
        show(want.scale, want.passes - 1, true);
});
ui.next.addEventListener('click', () => {
    stopPlaying();
    if (info)
        show(want.scale, want.passes + 1, true);
});
ui.play.addEventListener('click', togglePlay);
ui.size.addEventListener('change', () => {
    sizeChosen = true;
    stopPlaying();
    if (!info)
        return;
    const scale = decodeScale(ui.size.value);
    if (shown && scale === shown.scale && want.scale === scale && want.passes === shown.passes) {
        // Between fit and 1 ×: the same picture, sized again on the screen.
        shown.size = ui.size.value;
        layout();
        ui.status.textContent = describe();
        publish();
    } else {
        show(scale, want.passes);
    }
});
window.addEventListener('resize', () => {
    layout();
    ui.status.textContent = describe();
});
ui.overlay.addEventListener('change', () => {
    selected = -1;
    ui.map.textContent = ui.overlay.checked ? LEGEND : '';
    drawPartition();
});
ui.plane.addEventListener('change', () => {
    selected = -1;
    ui.map.textContent = LEGEND;
    drawPartition();
});
ui.partition.addEventListener('click', selectBlockAt);
ui.save.addEventListener('click', savePng);
document.addEventListener('keydown', (event) => {
    if (event.target.tagName === 'SELECT' || event.target.tagName === 'INPUT')
        return;
    if (event.key === 'ArrowRight' || event.key === 'n')
        ui.next.click();
    else if (event.key === 'ArrowLeft' || event.key === 'p')
        ui.previous.click();
});
document.addEventListener('dragover', (event) => {
    event.preventDefault();
    ui.stage.classList.add('dropping');
});
document.addEventListener('dragleave', () => ui.stage.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    ui.stage.classList.remove('dropping');
    if (event.dataTransfer.files.length)
        openFile(event.dataTransfer.files[0]);
});

const params = new URLSearchParams(location.search);
if (params.get('overlay') === '1')
    ui.overlay.checked = true;
if (['fit', '0.5', '1', '2', '4'].includes(params.get('size'))) {
    ui.size.value = params.get('size');
    sizeChosen = true;
}
if (worker && params.has('src')) {
    const passes = params.get('passes');
    if (passes !== null && !/^\d{1,4}$/.test(passes))
        showError(`passes=${passes} is not a number of passes (0 to 9999).`);
    else
        openUrl(params.get('src'), passes === null ? -1 : Number(passes));
}
updateControls();
