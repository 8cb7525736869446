/*
 * Holds the status page as text and puts it together; the page then keeps itself current in the
 * browser. PageHead joins the shared head and style around a title, and StatusPageHtml appends the
 * page's own style, body and script. The script runs two loops: one fetches status.json, then
 * log.json, and waits 2 s, the other fetches hours.json and waits 30 s. They meet in hoursReply
 * and progressBytes: the hours' reply sets the bars, and a status naming the same current file
 * updates the bar of the hour in progress and redraws the plot.
 */
#include "StatusPage.h"

namespace {
// Station text (site, file names, log lines) only ever reaches the page through textContent or an attribute,
// never as markup, and the policy forbids anything but this page's own script, style and requests.
const char HeadText[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)html";

// Goes into each page begun with PageHead, so a change here shows in all of them. The text starts
// inside the style element that PageHead opens and leaves it open for the page's own rules. The up
// and down classes colour the state banner: the status page's markup starts it as down, so it is
// red until the first status arrives, and the script then swaps the class after each round of
// requests. The html delimiter of the raw string lets the font names keep their double quotes
// unescaped.
const char CommonStyleText[] =
    R"html(body { font: 14px/1.35 "DejaVu Sans", Verdana, sans-serif; margin: 0; color: #1d232a; background: #f4f5f7; }
header { display: flex; align-items: baseline; gap: 1em; padding: 0.6em 1em; background: #22303c; color: #fff; }
h1 { font-size: 1.5em; margin: 0; letter-spacing: 0.04em; }
#state { margin-left: auto; padding: 0.15em 0.6em; border-radius: 3px; }
#state.up { background: #2e7d32; }
#state.down { background: #c62828; font-weight: bold; }
section { background: #fff; border: 1px solid #d5d9de; border-radius: 4px; padding: 0.7em 0.9em; }
)html";

// Starts with more style rules and closes style and head itself, so it fits only behind PageHead.
// The low rule must follow full and partial, since it wins by coming later. Each loop sets its
// timer after its requests have ended, so its rounds never overlap; getJson gives up after 5 s. In
// drawHours the largest hour takes the full 170 units: with a maximum of 8000, an hour of 4000 is
// 85 tall and starts at y 95. percent adds 1e-9 before flooring because 0.29 * 100 gives
// 28.999999999999996, which would show as 28%.
const char PageText[] = R"html(h2 { font-size: 1em; margin: 0 0 0.4em; }
#version { opacity: 0.7; font-size: 0.9em; }
main { display: grid; grid-template-columns: minmax(24em, 2fr) 3fr; gap: 1em; padding: 1em; align-items: start; }
#right { display: grid; gap: 1em; min-width: 0; }
table { border-collapse: collapse; width: 100%; }
th { text-align: left; font-weight: normal; color: #56606b; padding: 0.15em 1em 0.15em 0; white-space: nowrap;
     vertical-align: top; }
td { padding: 0.15em 0; overflow-wrap: anywhere; font-variant-numeric: tabular-nums; }
td.bad { color: #c62828; font-weight: bold; }
.stale td { color: #9aa1a8; text-decoration: line-through; }
#plot { width: 100%; height: auto; display: block; }
#plot .full { fill: #2f6f9f; }
#plot .partial { fill: #e69c24; }
#plot .empty, #plot .gap { fill: #f2b8b5; stroke: #c62828; stroke-width: 1; }
#plot .gap { fill: url(#hatch); }
#plot .before { fill: #eceef1; }
#plot .progress { fill: #8fb8d8; }
#plot .low { fill: #8e5bb5; }
#plot text { font-size: 13px; fill: #56606b; }
#plot .axis { stroke: #9aa1a8; stroke-width: 1; }
.legend { font-size: 0.85em; color: #56606b; margin-top: 0.3em; }
.legend span { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle; }
#content-section.corrupted { border: 2px solid #c62828; }
#content-state { margin-bottom: 0.4em; }
#content-state.bad { color: #fff; background: #c62828; font-weight: bold; padding: 0.3em 0.5em; border-radius: 3px; }
#content-types td, #content-types th { padding-right: 1em; }
#content-types td.n { text-align: right; }
#log { font: 12px/1.3 "DejaVu Sans Mono", monospace; max-height: 30em; overflow-y: auto; white-space: pre-wrap;
       word-break: break-all; }
#log div:nth-child(odd) { background: #f7f8fa; }
</style>
</head>
<body>
<header><h1 id="site">&#8230;</h1><span id="version"></span><span id="state" class="down">waiting for the station</span>
</header>
<main>
<section id="panel-section"><h2>Station</h2><table id="panel"></table></section>
<div id="right">
<section id="content-section"><h2>What the stream holds</h2><div id="content-state">&#8230;</div>
<table id="content-panel"></table>
<table id="content-types"><thead><tr><th>Protocol</th><th>Type</th><th>This hour</th><th>Rate</th>
<th>Since start</th></tr></thead><tbody></tbody></table></section>
<section id="plot-section"><h2>Bytes per GPS hour, last 48 hours and the hour in progress</h2>
<svg id="plot" viewBox="0 0 960 230" role="img" aria-label="Bytes per GPS hour"></svg>
<div class="legend"><span style="background:#2f6f9f"></span>whole hour<span style="background:#e69c24"></span>partial
hour<span style="background:#8e5bb5"></span>epochs below 95%<span style="background:#8fb8d8"></span>hour in
progress<span style="background:#f2b8b5;border:1px solid #c62828"></span>no bytes or no record<span
style="background:#eceef1;border:1px solid #d5d9de"></span>not yet captured</div>
<div id="plot-state"></div></section>
<section id="log-section"><h2>Log, last 200 lines</h2><div id="log"></div></section>
</div>
</main>
<script>
'use strict';
const SVG = 'http://www.w3.org/2000/svg';
const $ = id => document.getElementById(id);

function group(n) { return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
function num(v) { return typeof v === 'number' && isFinite(v); }
function bytes(v) {
    if (!num(v) || v < 0) return '\u2014';
    const units = ['KiB', 'MiB', 'GiB', 'TiB'];
    let scaled = v, unit = '';
    for (let i = 0; scaled >= 1024 && i < units.length; ++i) { scaled /= 1024; unit = units[i]; }
    return group(v) + ' bytes' + (unit ? ' (' + scaled.toFixed(1) + ' ' + unit + ')' : '');
}
function short(v) {
    const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    for (; v >= 1024 && i < units.length - 1; ++i) v /= 1024;
    return (i ? v.toFixed(1) : String(v)) + ' ' + units[i];
}
function seconds(v) { return num(v) ? v.toFixed(1) + ' s' : '\u2014'; }
function rate(v) { return num(v) ? group(v) + ' B/s' : '\u2014'; }
function utc(v) {
    if (typeof v === 'string') return v || 'not yet';
    if (!num(v) || v <= 0) return 'not yet';
    return new Date(v * 1000).toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
}
function text(v) {
    if (v === undefined || v === null || v === '') return '\u2014';
    return typeof v === 'object' ? JSON.stringify(v) : String(v);
}
// The last line of hours.jsonl, as stored or already parsed.
function hourRecord(v) {
    let r = v;
    if (typeof v === 'string') {
        if (!v) return 'none yet';
        try { r = JSON.parse(v); } catch (e) { return v; }
    }
    if (!r || typeof r !== 'object') return text(v);
    return String(r.gps_hour).replace('T', ' ').substring(0, 16) + ' GPS, ' + bytes(r.bytes) +
        (r.partial ? ', partial' : '') + (r.file ? ', ' + r.file : ', no file');
}
function clock(s) {
    if (s.clock_synced === 1 || s.clock_synced === true)
        return 'synchronised (maximum error ' + seconds(s.clock_max_error_seconds) + ')';
    if (s.clock_synced === 0 || s.clock_synced === false) return 'NOT synchronised: file names may be off';
    return 'not known yet';
}

// [id, label, value, is it bad]
const rows = [
    ['linkText', 'Link', s => text(s.link), s => s.link_up === false],
    ['mode', 'Mode', s => text(s.mode) + (s.mountpoint ? ' ' + s.mountpoint : '')],
    ['capturing', 'Capturing', s => s.capturing ? 'yes' : 'no', s => !s.capturing],
    ['clients', 'Clients', s => text(s.clients)],
    ['bytesReceived', 'Received', s => bytes(s.bytes_received)],
    ['bytesWritten', 'Written', s => bytes(s.bytes_written)],
    ['bytesQueued', 'Queued', s => bytes(s.bytes_queued)],
    ['bytesHeld', 'Held for retry', s => bytes(s.bytes_held), s => s.bytes_held > 0],
    ['bytesDropped', 'Dropped', s => bytes(s.bytes_dropped), s => s.bytes_dropped > 0],
    ['rate', 'Rate, latest / average', s => rate(s.rate_last_bytes_per_second) + ' / ' + rate(s.rate_average_bytes_per_second)],
    ['latencySeconds', 'Since the last byte', s => seconds(s.latency_seconds) + ' (time-out ' +
        seconds(s.timeout_seconds) + ')', s => s.in_outage === true],
    ['lastByteUtc', 'Last byte', s => utc(s.last_byte_utc)],
    ['connects', 'Connects / reconnects', s => text(s.connects) + ' / ' + text(s.reconnects)],
    ['outages', 'Outages', s => text(s.outages) + ' (' + seconds(s.outage_seconds) + ')' +
        (s.in_outage ? ', one going on' : ''), s => s.in_outage === true],
    ['currentFile', 'Current file', s => text(s.current_file) +
        (num(s.current_file_bytes) ? ', ' + bytes(s.current_file_bytes) : '')],
    ['outputFolder', 'Output folder', s => text(s.output_folder)],
    ['freeBytes', 'Free space', s => bytes(s.free_bytes)],
    ['writes', 'Writes', s => s.writes_failing ? 'failing: ' + text(s.write_error) : 'ok', s => !!s.writes_failing],
    ['completedHours', 'Completed hours', s => text(s.completed_hours)],
    ['hookFailures', 'Hook failures', s => text(s.hook_failures), s => s.hook_failures > 0],
    ['lastHourRecord', 'Last completed hour', s => hourRecord(s.last_hour_record)],
    ['clockSynced', 'Clock', clock, s => s.clock_synced === 0 || s.clock_synced === false],
    ['programStartUtc', 'Program started', s => utc(s.program_start_utc)],
    ['socketStartUtc', 'Link started', s => utc(s.socket_start_utc)],
];
// A labelled row per [id, label], its value cell named prefix + id; the cells by id.
function makeRows(list, panel, prefix) {
    const made = {};
    for (const [id, label] of list) {
        const tr = document.createElement('tr');
        const th = document.createElement('th');
        th.textContent = label;
        const td = document.createElement('td');
        td.id = prefix + id;
        td.textContent = '\u2014';
        tr.append(th, td);
        $(panel).append(tr);
        made[id] = td;
    }
    return made;
}
const cells = makeRows(rows, 'panel', 'v-');

const protocolNames = {rtcm3: 'RTCM 3', ubx: 'UBX', nmea: 'NMEA'};
function framesOf(p) { return p ? (num(p.frames) ? p.frames : num(p.sentences) ? p.sentences : 0) : 0; }
// Two decimals, or two significant digits for a type sent far less than once a second.
function perSecond(v) { return (v > 0 && v < 0.1 ? v.toPrecision(2) : v.toFixed(2)) + ' /s'; }
function percent(v) { return Math.floor(v * 100 + 1e-9) + '%'; }
function degrees(v, plus, minus) { return Math.abs(v).toFixed(7) + '\u00b0 ' + (v < 0 ? minus : plus); }
// The live identity where the stream has said it, else what the hour's record will say.
function stationField(c, key) {
    const live = c.station && c.station[key];
    if (live !== undefined && live !== null) return live;
    return c.hour ? c.hour[key] : null;
}
function position(c) {
    const llh = stationField(c, 'arp_llh');
    if (!Array.isArray(llh) || llh.length !== 3) return 'not sent yet';
    return degrees(llh[0], 'N', 'S') + ', ' + degrees(llh[1], 'E', 'W') + ', ' + llh[2].toFixed(3) + ' m';
}
function ecef(c) {
    const xyz = stationField(c, 'arp_ecef_m');
    if (!Array.isArray(xyz) || xyz.length !== 3) return 'not sent yet';
    return 'X ' + xyz[0].toFixed(4) + ' m, Y ' + xyz[1].toFixed(4) + ' m, Z ' + xyz[2].toFixed(4) + ' m';
}
function described(c, main, extras) {
    const name = stationField(c, main);
    if (!name) return 'not sent yet';
    const more = extras.map(k => stationField(c, k)).filter(v => v);
    return String(name) + (more.length ? ' (' + more.join(', ') + ')' : '');
}
function stationId(c) {
    const live = c.station ? c.station.station_id : null;
    if (num(live)) return String(live);
    const ids = c.hour && Array.isArray(c.hour.station_ids) ? c.hour.station_ids : [];
    return ids.length ? ids.join(', ') : 'not sent yet';
}
function epochs(c) {
    const h = c.hour || {};
    if (!num(h.epochs) || h.epochs === 0) return 'none this hour';
    let out = group(h.epochs);
    if (num(h.expected_epochs)) out += ' of ' + group(h.expected_epochs) + ' expected';
    if (num(h.completeness)) out += ', ' + percent(h.completeness) + ' complete';
    if (num(h.interval_s)) out += ' (every ' + h.interval_s + ' s)';
    return out;
}
function latency(c, s) {
    const l = c.hour ? c.hour.latency_s : null;
    if (l && num(l.p50)) return 'p50 ' + seconds(l.p50) + ', p95 ' + seconds(l.p95) + ', max ' + seconds(l.max);
    if (s.clock_synced === false || s.clock_synced === 0 || (c.hour && c.hour.epochs > 0))
        return 'clock not synchronised';
    return 'no epochs yet';
}
// [id, label, value, is it bad]
const contentRows = [
    ['stationId', 'Station ID', c => stationId(c)],
    ['position', 'Position', c => position(c)],
    ['ecef', 'Position, ECEF', c => ecef(c)],
    ['receiver', 'Receiver', c => described(c, 'receiver', ['receiver_firmware', 'receiver_serial'])],
    ['antenna', 'Antenna', c => described(c, 'antenna', ['antenna_serial'])],
    ['epochs', 'Epochs this hour', c => epochs(c),
     c => !!c.hour && num(c.hour.completeness) && c.hour.completeness < 0.95],
    ['latency', 'Epoch latency this hour', latency],
    ['unframed', 'Bytes in no frame', c => bytes(c.unframed_bytes) + ' since start'],
    ['corruptions', 'Corrupted spells', c => text(c.corruptions), c => c.corruptions > 0],
];
const contentCells = makeRows(contentRows, 'content-panel', 'c-');

function showContent(s) {
    const c = s.content && typeof s.content === 'object' ? s.content : {enabled: false};
    const section = $('content-section');
    const state = $('content-state');
    const on = c.enabled === true;
    $('content-panel').hidden = !on;
    $('content-types').hidden = !on;
    section.classList.toggle('corrupted', on && c.in_corruption === true);
    if (!on) {
        state.className = '';
        state.textContent = 'Inspection of the stream is off';
        return;
    }
    if (c.in_corruption === true) {
        state.className = 'bad';
        state.textContent = 'CORRUPTED: bytes arrive but none of them makes a valid frame';
    } else {
        state.className = '';
        const seen = ['rtcm3', 'ubx', 'nmea'].filter(p => framesOf((c.protocols || {})[p]) > 0);
        state.textContent = seen.length ? 'Valid frames of ' + seen.map(p => protocolNames[p] || p).join(', ')
                                        : 'No valid frame yet';
    }
    for (const [id, , value, bad] of contentRows) {
        contentCells[id].textContent = value(c, s);
        contentCells[id].className = bad && bad(c, s) ? 'bad' : '';
    }
    // Every type of the hour and of the totals: a type seen only earlier shows 0 this hour.
    const hour = c.hour || {}, totals = c.protocols || {};
    const covered = num(c.hour_covered_s) ? c.hour_covered_s : 0;
    const body = document.createDocumentFragment();
    for (const p of ['rtcm3', 'ubx', 'nmea']) {
        const inHour = hour[p] && hour[p].types ? hour[p].types : {};
        const inTotal = totals[p] && totals[p].types ? totals[p].types : {};
        const names = [...new Set([...Object.keys(inHour), ...Object.keys(inTotal)])].sort();
        for (const type of names) {
            const count = num(inHour[type]) ? inHour[type] : 0;
            const tr = document.createElement('tr');
            tr.dataset.protocol = p;
            tr.dataset.type = type;
            const cellsOfRow = [protocolNames[p], type, group(count),
                                covered > 0 ? perSecond(count / covered) : '\u2014',
                                num(inTotal[type]) ? group(inTotal[type]) : '0'];
            cellsOfRow.forEach((v, i) => {
                const td = document.createElement('td');
                td.textContent = v;
                if (i >= 2) td.className = 'n';
                tr.append(td);
            });
            body.append(tr);
        }
        const bad = (hour[p] && hour[p].bad) || 0;
        if (bad > 0 || (totals[p] && totals[p].bad > 0)) {
            const tr = document.createElement('tr');
            tr.dataset.protocol = p;
            tr.dataset.type = 'bad';
            [protocolNames[p], 'failed its check', group(bad), '', group((totals[p] && totals[p].bad) || 0)]
                .forEach((v, i) => {
                    const td = document.createElement('td');
                    td.textContent = v;
                    td.className = i >= 2 ? 'n bad' : 'bad';
                    tr.append(td);
                });
            body.append(tr);
        }
    }
    $('content-types').tBodies[0].replaceChildren(body);
}

let lastAnswer = null;
function stamp(d) { return d.toISOString().substring(11, 19) + ' UTC'; }
function answered() {
    lastAnswer = new Date();
    $('state').className = 'up';
    $('state').textContent = 'updated ' + stamp(lastAnswer);
    $('panel').classList.remove('stale');
    $('content-section').classList.remove('stale');
}
// Old values stay for reference, struck through, under a banner that cannot be missed.
function notAnswering(why) {
    $('state').className = 'down';
    $('state').textContent = 'Station not answering (' + why + ')' +
        (lastAnswer ? '; values below are from ' + stamp(lastAnswer) : '');
    $('panel').classList.add('stale');
    $('content-section').classList.add('stale');
}

async function getJson(path) {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), 5000);
    try {
        const reply = await fetch(path, {cache: 'no-store', signal: stop.signal});
        if (!reply.ok) throw new Error('HTTP ' + reply.status);
        return await reply.json();
    } catch (e) {
        throw new Error(e.name === 'AbortError' ? 'no answer within 5 s' : (e.message || String(e)));
    } finally {
        clearTimeout(timer);
    }
}

function showStatus(s) {
    $('site').textContent = text(s.site);
    $('version').textContent = s.version ? 'Vantrel ' + s.version : '';
    document.title = text(s.site) + ' \u2013 Vantrel';
    for (const [id, , value, bad] of rows) {
        cells[id].textContent = value(s);
        cells[id].className = bad && bad(s) ? 'bad' : '';
    }
    showContent(s);
    showProgress(s);
}

function showLog(reply) {
    const box = $('log');
    const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
    const lines = document.createDocumentFragment();
    for (const line of Array.isArray(reply.lines) ? reply.lines : []) {
        const div = document.createElement('div');
        div.textContent = String(line);
        lines.append(div);
    }
    box.replaceChildren(lines);
    if (atEnd) box.scrollTop = box.scrollHeight;
}

function svg(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    parent.append(node);
    return node;
}

// The hours' reply, and the bytes of the hour in progress as the latest status gives them.
let hoursReply = null, progressBytes = null;
function showHours(reply) {
    hoursReply = reply;
    progressBytes = null;
    drawHours();
}
function showProgress(s) {
    const progress = hoursReply && hoursReply.in_progress;
    if (!progress || !progress.file || typeof s.current_file !== 'string') return;
    if (s.current_file.split('/').pop() !== progress.file || !num(s.current_file_bytes)) return;
    // What is received and not yet written goes to this file too: writes come lazily, up to 15 s late.
    progressBytes = s.current_file_bytes + (num(s.bytes_queued) ? s.bytes_queued : 0) +
                    (num(s.bytes_held) ? s.bytes_held : 0);
    drawHours();
}

function drawHours() {
    const reply = hoursReply || {};
    const hours = (Array.isArray(reply.hours) ? reply.hours : []).slice();
    const progress = reply.in_progress && typeof reply.in_progress === 'object' ? reply.in_progress : null;
    if (progress)
        hours.push({gps_hour: progress.gps_hour, inProgress: true,
                    bytes: num(progressBytes) ? progressBytes : progress.bytes});
    const plot = $('plot');
    plot.replaceChildren();
    const defs = svg('defs', {}, plot);
    const hatch = svg('pattern', {id: 'hatch', width: 6, height: 6, patternUnits: 'userSpaceOnUse',
                                  patternTransform: 'rotate(45)'}, defs);
    svg('rect', {width: 6, height: 6, fill: '#fbe3e2'}, hatch);
    svg('line', {x1: 0, y1: 0, x2: 0, y2: 6, stroke: '#c62828', 'stroke-width': 2}, hatch);

    const left = 70, top = 10, width = 880, height = 170;
    const max = Math.max(1, ...hours.map(h => num(h.bytes) ? h.bytes : 0));
    const step = width / Math.max(1, hours.length);
    svg('line', {class: 'axis', x1: left, y1: top + height, x2: left + width, y2: top + height}, plot);
    svg('text', {x: left - 6, y: top + 8, 'text-anchor': 'end'}, plot).textContent = short(max);
    svg('text', {x: left - 6, y: top + height, 'text-anchor': 'end'}, plot).textContent = '0';
    hours.forEach((h, i) => {
        const x = left + i * step + 1;
        const name = String(h.gps_hour || '');
        const low = num(h.completeness) && h.completeness < 0.95;
        let kind, tall;
        if (h.inProgress) { kind = 'progress'; tall = h.bytes > 0 ? Math.max(1, h.bytes / max * height) : 0; }
        else if (!h.recorded && h.before_first_record) { kind = 'before'; tall = height; }
        else if (!h.recorded) { kind = 'gap'; tall = height; }
        else if (!(h.bytes > 0)) { kind = 'empty'; tall = height; }
        else { kind = h.partial ? 'partial' : 'full'; tall = Math.max(1, h.bytes / max * height); }
        const classes = 'bar ' + kind + (low && (kind === 'full' || kind === 'partial') ? ' low' : '');
        const bar = svg('rect', {class: classes, x: x.toFixed(1), y: (top + height - tall).toFixed(1),
                                 width: (step - 2).toFixed(1), height: tall.toFixed(1), 'data-hour': name}, plot);
        const what = {gap: 'no record', empty: 'no bytes', before: 'not yet captured',
                      progress: 'in progress, ' + bytes(h.bytes) + ' so far'}[kind] ||
                     bytes(h.bytes) + (h.partial ? ', partial' : '') +
                     (num(h.completeness) ? ', ' + percent(h.completeness) + ' of the epochs' : '');
        svg('title', {}, bar).textContent = name.replace('T', ' ').substring(0, 16) + ' GPS: ' + what;
        const hourOfDay = name.substring(11, 13);
        if (i % 3 === 0 || hourOfDay === '00')
            svg('text', {x: (x + step / 2).toFixed(1), y: top + height + 14, 'text-anchor': 'middle'}, plot)
                .textContent = hourOfDay;
        // The last bar's date ends at the plot's edge rather than run past it.
        const last = i === hours.length - 1;
        if (hourOfDay === '00' || i === 0)
            svg('text', {x: (last ? x + step : x + step / 2).toFixed(1), y: top + height + 30,
                         'text-anchor': last ? 'end' : 'start'}, plot).textContent = name.substring(0, 10);
    });
}

async function refreshStatus() {
    try {
        showStatus(await getJson('status.json'));
        answered();
        showLog(await getJson('log.json'));
    } catch (e) {
        notAnswering(e.message);
    }
    setTimeout(refreshStatus, 2000);
}
async function refreshHours() {
    try {
        showHours(await getJson('hours.json'));
        $('plot-state').textContent = '';
    } catch (e) {
        $('plot-state').textContent = 'hours not read: ' + e.message;
    }
    setTimeout(refreshHours, 30000);
}
refreshStatus();
refreshHours();
</script>
</body>
</html>
)html";
} // namespace

// Returns an unfinished document that ends inside the open style element. The caller must go on
// with its own style rules, if it has them, then close style and head before the body starts. The
// title is put in as it stands, with no HTML escaping, so it has to be text without markup, with
// an ampersand or a less-than sign already written as an entity.
QByteArray PageHead(const char* title) {
    // The order matters to the browser. The character set comes first, so the title's bytes are
    // read as UTF-8, and the content policy comes before the style and script because a policy
    // given in a meta element does not reach back to what precedes it. The QByteArrayLiteral parts
    // also make the sum work: HeadText and title are plain character data, and C++ cannot add two
    // of those, but with a QByteArray between them each step from left to right yields another
    // byte array.
    return HeadText + QByteArrayLiteral("<title>") + title + QByteArrayLiteral("</title>\n<style>\n") + CommonStyleText;
}

// The text needs status.json, log.json and hours.json served next to it: the script asks for them
// by relative path, and the policy allows requests to the page's own origin only. The first two
// share one error path, so a failing log.json also turns the banner red and strikes the old values
// through, even when the status before it was read. A failing hours.json only writes a line under
// the plot and leaves the bars as they were. In all these cases the loop carries on and tries
// again.
QByteArray StatusPageHtml() {
    // Built on the first call and kept until the program ends; C++ runs the initialiser of a local
    // static once, even when several threads arrive together. One copy is enough because the text
    // holds no station data: site, version and figures are filled in by the script from the JSON
    // replies. A value that can change must therefore go through status.json, as one added here
    // would stay as it was at the first call.
    static const QByteArray page = PageHead("Vantrel") + PageText;
    // Returned by value but cheap: QByteArray shares its data between copies, so the page's bytes
    // are not duplicated per call. A caller that changes its copy gets data of its own, and the
    // kept page stays as built.
    return page;
}
