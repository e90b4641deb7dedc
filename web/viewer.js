// The TYX viewer page: opens a .tyx file (chosen, dropped, or named by
// ?src=NAME&passes=N&size=0.5|1|2|4&overlay=1, all but src optional),
// shows it decoding pass by pass at half, one, two or four times its size, draws its partition
// and saves the picture as PNG. The decoding runs in viewer-worker.js.
//
// When a picture the page was asked for is drawn, document.body.dataset holds `passes`,
// `scale` and `decoded` = "WIDTHxHEIGHT HEX", HEX the SHA-256 of the decoder's pixels (grey one
// byte a pixel, colour R, G, B; rows without padding); a refusal sets `error` to its text.
'use strict';

const $ = (id) => document.getElementById(id);
const ui = {
    choose: $('choose'), previous: $('previous'), next: $('next'), passes: $('passes'),
    size: $('size'), overlay: $('overlay'), plane: $('plane'), save: $('save'),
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
let lastId = 0;       // the id of the newest request; older answers are drawn but not settled
let name = '';        // the open file's name
let info = null;      // tyx_info of the open file, null when none is open
let blocks = null;    // {fields: Int32Array, 10 a block, texts}
let want = null;      // {scale, passes}: what the page asked for last
let shown = null;     // the picture on the canvas: {scale, passes, width, height, channels}
let playTo = -1;      // while opening: the passes to step up to, one pass a picture
let selected = -1;    // the clicked block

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
    ui.previous.disabled = !open || want.passes === 0;
    ui.next.disabled = !open;
    ui.save.disabled = !shown;
    ui.size.disabled = !open;
    ui.overlay.disabled = !open;
    ui.passes.textContent = open ? `pass ${want.passes}` : '';
    ui.hint.hidden = shown !== null;
}

function describe() {
    if (!info)
        return '';
    const kind = info.channels === 3 ? `colour ${info.chroma === 444 ? '4:4:4' : '4:2:0'}`
                                     : 'grey';
    const format = info.format === 0 ? 'fixed grid' : 'adaptive code';
    let text = `${name}: ${info.width} × ${info.height}, ${kind}, ${format} ` +
        `(TYX version ${info.version}), ${blocks.texts.length} blocks; ` +
        `the encoder's picture after ${info.defaultPasses} passes`;
    if (shown)
        text += `. Shown: ${shown.passes} passes at ${shown.scale}× (${shown.width} × ` +
            `${shown.height})`;
    return text;
}

function openBytes(fileName, buffer, passes) {
    name = fileName;
    info = blocks = shown = null;
    selected = -1;
    showError('');
    ui.map.textContent = ui.overlay.checked ? LEGEND : '';
    clearCanvas();
    playTo = passes;  // < 0: the file's default, known once it is open
    want = {scale: Number(ui.size.value), passes: 0};
    request({type: 'open', bytes: buffer, scale: want.scale, passes: 0}, [buffer]);
    ui.status.textContent = `Opening ${fileName}…`;
    updateControls();
}

function show(scale, passes) {
    if (!info)
        return;
    playTo = -1;
    want = {scale, passes};
    request({type: 'show', scale, passes});
    updateControls();
}

function clearCanvas() {
    for (const canvas of [ui.picture, ui.partition]) {
        canvas.width = 0;
        canvas.height = 0;
    }
}

function drawPicture(p) {
    // The copy first: when the browser refuses memory for it, the canvas keeps its picture.
    const n = p.width * p.height;
    const image = n ? new ImageData(p.width, p.height) : null;
    const rgba = n ? image.data : null;
    if (p.channels === 1) {
        for (let i = 0, o = 0; i < n; ++i, o += 4) {
            rgba[o] = rgba[o + 1] = rgba[o + 2] = p.pixels[i];
            rgba[o + 3] = 255;
        }
    } else {
        for (let i = 0, s = 0, o = 0; i < n; ++i, s += 3, o += 4) {
            rgba[o] = p.pixels[s];
            rgba[o + 1] = p.pixels[s + 1];
            rgba[o + 2] = p.pixels[s + 2];
            rgba[o + 3] = 255;
        }
    }
    for (const canvas of [ui.picture, ui.partition]) {
        canvas.width = p.width;
        canvas.height = p.height;
    }
    if (n)
        ui.picture.getContext('2d').putImageData(image, 0, 0);
    shown = {scale: p.scale, passes: p.passes, width: p.width, height: p.height,
             channels: p.channels};
    drawPartition();
}

// The factor from a plane's pixels to the shown picture's.
function planeFactor(plane) {
    const subsampled = plane > 0 && info.chroma !== 444;
    return shown.scale * (subsampled ? 2 : 1);
}

function drawPartition() {
    const ctx = ui.partition.getContext('2d');
    ctx.clearRect(0, 0, ui.partition.width, ui.partition.height);
    if (!shown || !ui.overlay.checked)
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
    if (!shown || !ui.overlay.checked)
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

async function settle(p) {
    const body = document.body.dataset;
    body.passes = String(p.passes);
    body.scale = String(p.scale);
    if (!crypto.subtle)
        return;  // digests need a secure origin (https, or http on 127.0.0.1)
    const digest = await crypto.subtle.digest('SHA-256', p.pixels);
    if (p.id !== lastId)
        return;
    const hex = Array.from(new Uint8Array(digest), (v) => v.toString(16).padStart(2, '0'));
    body.decoded = `${p.width}x${p.height} ${hex.join('')}`;
}

function onWorkerMessage(event) {
    const m = event.data;
    if (m.type === 'opened') {
        info = m.info;
        blocks = m.blocks;
        if (playTo < 0)
            playTo = info.defaultPasses;
        const planes = new Set();
        for (let i = 0; i < blocks.fields.length; i += 10)
            planes.add(blocks.fields[i + B_PLANE]);
        ui.plane.hidden = planes.size < 2;
        ui.plane.value = '0';
    } else if (m.type === 'picture') {
        try {
            drawPicture(m);
        } catch (e) {
            // A canvas or a copy of that size may be more than the browser gives a page.
            showError(`The picture of ${m.width} × ${m.height} pixels cannot be shown: ${e}`);
            playTo = -1;
            m.id = -1;
            if (shown) {
                want = {scale: shown.scale, passes: shown.passes};
                ui.size.value = String(shown.scale);
            }
        }
        if (m.id === lastId) {
            if (playTo > m.passes) {
                // Opening: one pass at a time up to the passes asked for.
                want = {scale: m.scale, passes: m.passes + 1};
                request({type: 'show', scale: want.scale, passes: want.passes});
            } else {
                playTo = -1;
                settle(m);
            }
        }
    } else if (m.type === 'failed') {
        showError(m.text);
        playTo = -1;
        if (!m.open) {
            info = blocks = shown = null;
            clearCanvas();
        } else if (shown && m.id === lastId) {
            // The file stays as it was shown (a size it does not offer, say).
            want = {scale: shown.scale, passes: shown.passes};
            ui.size.value = String(shown.scale);
        }
    }
    ui.status.textContent = describe();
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

function savePng() {
    if (!shown)
        return;
    ui.picture.toBlob((blob) => {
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
    }, 'image/png');
}

ui.choose.addEventListener('change', () => {
    if (ui.choose.files.length)
        openFile(ui.choose.files[0]);
    ui.choose.value = '';
});
ui.previous.addEventListener('click', () => {
    if (want && want.passes > 0)
        show(want.scale, want.passes - 1);
});
ui.next.addEventListener('click', () => {
    if (want)
        show(want.scale, want.passes + 1);
});
ui.size.addEventListener('change', () => {
    if (want)
        show(Number(ui.size.value), want.passes);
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
if (['0.5', '1', '2', '4'].includes(params.get('size')))
    ui.size.value = params.get('size');
if (worker && params.has('src')) {
    const passes = params.get('passes');
    if (passes !== null && !/^\d{1,4}$/.test(passes))
        showError(`passes=${passes} is not a number of passes (0 to 9999).`);
    else
        openUrl(params.get('src'), passes === null ? -1 : Number(passes));
}
updateControls();
