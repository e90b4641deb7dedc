// The viewer's reader of ICC colour profiles, written from the ICC's published profile format:
// a display profile of the matrix/TRC kind (rXYZ gXYZ bXYZ colorants and rTRC gTRC bTRC tone
// curves, `curv` or `para`; or a grey profile's kTRC), which is what cameras, Display P3 and
// Adobe RGB use, becomes a converter of 8-bit samples into sRGB. Any other profile (one of
// lookup tables alone, a Lab connection space, damaged bytes) is described and left alone: the
// picture is then shown as sRGB. Every read is checked against the profile's length first.
//
// TyxIcc.read(bytes) -> {kind: 'matrix' | 'grey' | 'other', description, note, convert}
//   convert(rgba): the RGBA bytes (alpha untouched) from the profile's colours into sRGB's, in
//   place; absent for 'other'.
// Loaded by the worker (importScripts) and by the page's tests; it touches no page.
'use strict';

const TyxIcc = (() => {
    // sRGB's colorants adapted to D50 (Bradford), as profiles store them: sRGB from D50 XYZ is
    // the inverse of this matrix.
    const SRGB_D50 = [[0.4360747, 0.3850649, 0.1430804],
                      [0.2225045, 0.7168786, 0.0606169],
                      [0.0139322, 0.0971045, 0.7141733]];
    const ENCODE_STEPS = 16384;  // linear light to sRGB's 8 bits: finer than any 8-bit step

    class Fault extends Error {}

    // A reader of big-endian fields that refuses any read past the end.
    function reader(bytes) {
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const need = (at, n) => {
            if (!(at >= 0 && n >= 0 && at + n <= bytes.length))
                throw new Fault('the profile ends early');
        };
        return {
            length: bytes.length,
            u8: (at) => (need(at, 1), view.getUint8(at)),
            u16: (at) => (need(at, 2), view.getUint16(at, false)),
            u32: (at) => (need(at, 4), view.getUint32(at, false)),
            s15: (at) => (need(at, 4), view.getInt32(at, false) / 65536),
            tag: (at) => (need(at, 4), String.fromCharCode(...bytes.subarray(at, at + 4))),
            utf16: (at, n) => {
                need(at, n);
                let s = '';
                for (let i = 0; i + 1 < n; i += 2)
                    s += String.fromCharCode(view.getUint16(at + i, false));
                return s;
            },
            ascii: (at, n) => {
                need(at, n);
                let s = '';
                for (let i = 0; i < n && bytes[at + i] !== 0; ++i)
                    s += String.fromCharCode(bytes[at + i]);
                return s;
            },
        };
    }

    // The tag table: signature -> {offset, size}, each inside the profile.
    function tags(r, size) {
        const count = r.u32(128);
        if (count > (size - 132) / 12)
            throw new Fault('its tag table is longer than the profile');
        const table = new Map();
        for (let i = 0; i < count; ++i) {
            const at = 132 + 12 * i;
            const offset = r.u32(at + 4), length = r.u32(at + 8);
            if (offset < 128 || length < 8 || offset + length > size)
                throw new Fault('a tag lies outside the profile');
            table.set(r.tag(at), {offset, size: length});
        }
        return table;
    }

    function description(r, table) {
        const t = table.get('desc');
        if (!t)
            return '';
        try {
            const type = r.tag(t.offset);
            if (type === 'desc') {  // ASCII count and text
                const n = r.u32(t.offset + 8);
                return r.ascii(t.offset + 12, Math.min(n, t.size - 12));
            }
            if (type === 'mluc') {  // the first record, UTF-16
                if (r.u32(t.offset + 8) < 1)
                    return '';
                const n = r.u32(t.offset + 20), at = r.u32(t.offset + 24);
                if (at + n > t.size)
                    return '';
                return r.utf16(t.offset + at, n).replace(/\0+$/, '');
            }
        } catch (e) {
            // A name is a help only.
        }
        return '';
    }

    function xyz(r, t) {
        if (!t || t.size < 20 || r.tag(t.offset) !== 'XYZ ')
            throw new Fault('a colorant is missing or not XYZ');
        return [r.s15(t.offset + 8), r.s15(t.offset + 12), r.s15(t.offset + 16)];
    }

    // A tone curve as a function of 0..1 onto 0..1 (linear light).
    function curve(r, t) {
        if (!t)
            throw new Fault('a tone curve is missing');
        const type = r.tag(t.offset);
        if (type === 'curv') {
            const n = r.u32(t.offset + 8);
            if (n > (t.size - 12) / 2)
                throw new Fault('a tone curve is longer than its tag');
            if (n === 0)
                return (x) => x;
            if (n === 1) {
                const gamma = r.u16(t.offset + 12) / 256;
                return (x) => Math.pow(x, gamma);
            }
            const table = new Float64Array(n);
            for (let i = 0; i < n; ++i)
                table[i] = r.u16(t.offset + 12 + 2 * i) / 65535;
            return (x) => {
                const at = x * (n - 1), i = Math.min(n - 2, Math.floor(at));
                return table[i] + (table[i + 1] - table[i]) * (at - i);
            };
        }
        if (type === 'para') {
            const kind = r.u16(t.offset + 8);
            const counts = [1, 3, 4, 5, 7];
            if (kind >= counts.length || t.size < 12 + 4 * counts[kind])
                throw new Fault('a parametric curve of an unknown kind');
            const p = [];
            for (let i = 0; i < counts[kind]; ++i)
                p.push(r.s15(t.offset + 12 + 4 * i));
            const [g, a, b, c, d, e, f] = p;
            const pow = (v) => (v > 0 ? Math.pow(v, g) : 0);
            switch (kind) {
            case 0: return (x) => pow(x);
            case 1: return (x) => (x >= -b / a ? pow(a * x + b) : 0);
            case 2: return (x) => (x >= -b / a ? pow(a * x + b) + c : c);
            case 3: return (x) => (x >= d ? pow(a * x + b) : c * x);
            default: return (x) => (x >= d ? pow(a * x + b) + e : c * x + f);
            }
        }
        throw new Fault(`a tone curve of type ${type.trim()}`);
    }

    function inverse(m) {
        const [[a, b, c], [d, e, f], [g, h, i]] = m;
        const det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        if (!Number.isFinite(det) || Math.abs(det) < 1e-9)
            throw new Fault('its colorants span no colours');
        return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
                [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
                [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]];
    }

    function multiply(a, b) {
        return a.map((row) => [0, 1, 2].map((j) => row[0] * b[0][j] + row[1] * b[1][j] +
                                                   row[2] * b[2][j]));
    }

    // 256 linear values of a curve, each clipped to 0..1.
    function decodeTable(fn) {
        const t = new Float32Array(256);
        for (let v = 0; v < 256; ++v)
            t[v] = Math.min(1, Math.max(0, fn(v / 255)));
        return t;
    }

    // Linear light (0..1 in ENCODE_STEPS steps) to sRGB's 8-bit values.
    let encodeTable = null;
    function srgbEncode() {
        if (!encodeTable) {
            encodeTable = new Uint8Array(ENCODE_STEPS + 1);
            for (let i = 0; i <= ENCODE_STEPS; ++i) {
                const x = i / ENCODE_STEPS;
                const v = x <= 0.0031308 ? 12.92 * x : 1.055 * Math.pow(x, 1 / 2.4) - 0.055;
                encodeTable[i] = Math.round(v * 255);
            }
        }
        return encodeTable;
    }

    // Each output channel is a sum of three products of a matrix entry and a channel's linear
    // value: nine tables of those products in steps of the encoding table, so that a pixel
    // takes lookups and additions only (within 1.5 steps of 1/16384 of the exact sum, far below
    // sRGB's smallest 8-bit step).
    function matrixConverter(lin, m) {
        const enc = srgbEncode();
        const t = [];
        for (let i = 0; i < 3; ++i)
            for (let j = 0; j < 3; ++j) {
                const table = new Int32Array(256);
                for (let v = 0; v < 256; ++v)
                    table[v] = Math.round(m[i][j] * lin[j][v] * ENCODE_STEPS);
                t.push(table);
            }
        const [t00, t01, t02, t10, t11, t12, t20, t21, t22] = t;
        const top = ENCODE_STEPS;
        return (rgba) => {
            for (let i = 0; i < rgba.length; i += 4) {
                const r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
                const x = t00[r] + t01[g] + t02[b];
                const y = t10[r] + t11[g] + t12[b];
                const z = t20[r] + t21[g] + t22[b];
                rgba[i] = enc[x <= 0 ? 0 : x >= top ? top : x];
                rgba[i + 1] = enc[y <= 0 ? 0 : y >= top ? top : y];
                rgba[i + 2] = enc[z <= 0 ? 0 : z >= top ? top : z];
            }
        };
    }

    function read(bytes) {
        const result = {kind: 'other', description: '', note: '', convert: null};
        try {
            const r = reader(bytes);
            if (bytes.length < 132 || r.tag(36) !== 'acsp')
                throw new Fault('not an ICC profile');
            const size = r.u32(0);
            if (size < 132 || size > bytes.length)
                throw new Fault('its length is not the bytes held');
            const table = tags(r, size);
            result.description = description(r, table);
            const space = r.tag(16), pcs = r.tag(20);
            if (pcs !== 'XYZ ')
                throw new Fault('it connects through Lab, not XYZ');
            if (space === 'GRAY') {
                // Grey: the tone curve to luminance, which sRGB shows as the same luminance.
                const k = decodeTable(curve(r, table.get('kTRC')));
                const lin = [k, k, k];
                result.convert = matrixConverter(lin, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]);
                result.kind = 'grey';
            } else if (space === 'RGB ') {
                const columns = ['rXYZ', 'gXYZ', 'bXYZ'].map((s) => xyz(r, table.get(s)));
                const toXyz = [0, 1, 2].map((i) => columns.map((col) => col[i]));
                const lin = ['rTRC', 'gTRC', 'bTRC'].map((s) => decodeTable(curve(r, table.get(s))));
                result.convert = matrixConverter(lin, multiply(inverse(SRGB_D50), toXyz));
                result.kind = 'matrix';
            } else {
                throw new Fault(`its colours are ${space.trim()}, not RGB or grey`);
            }
            const name = result.description ? ` ${result.description}` : '';
            result.note = `colour profile${name} (matrix/TRC), shown in sRGB`;
        } catch (e) {
            // Whatever stops the reading, the picture is still shown: as sRGB.
            result.kind = 'other';
            result.convert = null;
            const name = result.description ? ` ${result.description}` : '';
            const why = e instanceof Fault ? e.message : `it could not be read: ${e}`;
            result.note = `colour profile${name} not applied (${why}): shown as sRGB`;
        }
        return result;
    }

    return {read};
})();

if (typeof self !== 'undefined')
    self.TyxIcc = TyxIcc;
