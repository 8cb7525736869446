/*
 * Holds the status page as one self-contained HTML text and hands it out. Its script builds the
 * panel from a table of rows, which also says how each value is shown and when it is marked bad.
 * One loop fetches the status and then the log, another the hours for the bar plot. Each loop sets
 * its next timer, 2 or 30 seconds, only after its answer or failure, so it never overlaps itself.
 * A request is given up after 5 seconds; a failure in the first loop strikes the panel through
 * until the next good status.
 */
#include "StatusPage.h"

namespace {
// Station text (site, file names, log lines) only ever reaches the page through textContent or an attribute,
// never as markup, and the policy forbids anything but this page's own script, style and requests.
const char PageText[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vantrel</title>
<style>
body { font: 14px/1.35 "DejaVu Sans", Verdana, sans-serif; margin: 0; color: #1d232a; background: #f4f5f7; }
header { display: flex; align-items: baseline; gap: 1em; padding: 0.6em 1em; background: #22303c; color: #fff; }
h1 { font-size: 1.5em; margin: 0; letter-spacing: 0.04em; }
h2 { font-size: 1em; margin: 0 0 0.4em; }
#version { opacity: 0.7; font-size: 0.9em; }
#state { margin-left: auto; padding: 0.15em 0.6em; border-radius: 3px; }
#state.up { background: #2e7d32; }
#state.down { background: #c62828; font-weight: bold; }
main { display: grid; grid-template-columns: minmax(24em, 2fr) 3fr; gap: 1em; padding: 1em; align-items: start; }
#right { display: grid; gap: 1em; min-width: 0; }
section { background: #fff; border: 1px solid #d5d9de; border-radius: 4px; padding: 0.7em 0.9em; }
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
#plot text { font-size: 13px; fill: #56606b; }
#plot .axis { stroke: #9aa1a8; stroke-width: 1; }
.legend { font-size: 0.85em; color: #56606b; margin-top: 0.3em; }
.legend span { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.3em 0 1em; vertical-align: middle; }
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
<section id="plot-section"><h2>Bytes per GPS hour, last 48 hours</h2>
<svg id="plot" viewBox="0 0 960 230" role="img" aria-label="Bytes per GPS hour"></svg>
<div class="legend"><span style="background:#2f6f9f"></span>whole hour<span style="background:#e69c24"></span>partial
hour<span style="background:#f2b8b5;border:1px solid #c62828"></span>no bytes or no record</div>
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
const cells = {};
for (const [id, label] of rows) {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.textContent = label;
    const td = document.createElement('td');
    td.id = 'v-' + id;
    td.textContent = '\u2014';
    tr.append(th, td);
    $('panel').append(tr);
    cells[id] = td;
}

let lastAnswer = null;
function stamp(d) { return d.toISOString().substring(11, 19) + ' UTC'; }
function answered() {
    lastAnswer = new Date();
    $('state').className = 'up';
    $('state').textContent = 'updated ' + stamp(lastAnswer);
    $('panel').classList.remove('stale');
}
// Old values stay for reference, struck through, under a banner that cannot be missed.
function notAnswering(why) {
    $('state').className = 'down';
    $('state').textContent = 'Station not answering (' + why + ')' +
        (lastAnswer ? '; values below are from ' + stamp(lastAnswer) : '');
    $('panel').classList.add('stale');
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

function showHours(reply) {
    const hours = Array.isArray(reply.hours) ? reply.hours : [];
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
        let kind, tall;
        if (!h.recorded) { kind = 'gap'; tall = height; }
        else if (!(h.bytes > 0)) { kind = 'empty'; tall = height; }
        else { kind = h.partial ? 'partial' : 'full'; tall = Math.max(1, h.bytes / max * height); }
        const bar = svg('rect', {class: 'bar ' + kind, x: x.toFixed(1), y: (top + height - tall).toFixed(1),
                                 width: (step - 2).toFixed(1), height: tall.toFixed(1), 'data-hour': name}, plot);
        const what = {gap: 'no record', empty: 'no bytes'}[kind] ||
                     bytes(h.bytes) + (h.partial ? ', partial' : '');
        svg('title', {}, bar).textContent = name.replace('T', ' ').substring(0, 16) + ' GPS: ' + what;
        const hourOfDay = name.substring(11, 13);
        if (i % 3 === 0 || hourOfDay === '00')
            svg('text', {x: (x + step / 2).toFixed(1), y: top + height + 14, 'text-anchor': 'middle'}, plot)
                .textContent = hourOfDay;
        if (hourOfDay === '00' || i === 0)
            svg('text', {x: (x + step / 2).toFixed(1), y: top + height + 30, 'text-anchor': 'start'}, plot)
                .textContent = name.substring(0, 10);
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

// The script fetches status.json, log.json and hours.json relative to the page's own address, and
// the page's policy allows requests to its own origin only, so the same server must answer all of
// them. It reads the keys that StatusJson writes: renaming bytes_held there alone would turn its
// cell into a dash. In the plot the largest hour fills the height of 170 and the others scale to
// it, so half as many bytes give a bar of 85; 48 hours across 880 units leave about 18.3 for each.
QByteArray StatusPageHtml() {
    // fromRawData wraps the array without copying it, which is sound because PageText has static
    // storage and outlives each reply; a local buffer would leave the result dangling. sizeof
    // counts the literal's closing null byte, so one is taken off to keep it out of the page. This
    // needs PageText to stay an array: for a pointer, sizeof would give the pointer's size.
    return QByteArray::fromRawData(PageText, sizeof(PageText) - 1);
}
