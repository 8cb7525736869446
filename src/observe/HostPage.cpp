/*
 * Builds the web page that lists a host's stations: a fixed HTML text whose script fills the table
 * in the browser. Each good reply to stations.json replaces the station list, updates the summary
 * and redraws the rows. The next request is set 5 s after the last one ended, so two never
 * overlap; when one fails, the old rows stay and the state text names the error. Sort column,
 * direction and filter live in one view object mirrored in the URL's hash, so a reload keeps them.
 * Changing them redraws from the list already held, without a new request.
 */
#include "HostPage.h"

#include "StatusPage.h"

namespace {
// Text from the files (sites, link lines, reasons) reaches the page only through textContent or an attribute, and
// the policy allows nothing but this page's own script, style and requests.
const char PageText[] = R"html(#summary { opacity: 0.85; }
main { padding: 1em; }
#tools { display: flex; gap: 1em; align-items: baseline; margin-bottom: 0.6em; }
#filter { font: inherit; padding: 0.2em 0.4em; width: 20em; }
.note { color: #56606b; font-size: 0.85em; }
table { border-collapse: collapse; width: 100%; }
th { text-align: left; font-weight: normal; color: #56606b; padding: 0.2em 0.8em 0.2em 0; white-space: nowrap;
     cursor: pointer; user-select: none; border-bottom: 1px solid #d5d9de; }
th.sorted { color: #1d232a; font-weight: bold; }
th.sorted::after { content: " \25b2"; font-size: 0.8em; }
th.sorted.desc::after { content: " \25bc"; }
td { padding: 0.2em 0.8em 0.2em 0; font-variant-numeric: tabular-nums; vertical-align: middle; white-space: nowrap; }
tbody tr { cursor: pointer; border-bottom: 1px solid #eceef1; }
tbody tr:hover { background: #eef3f8; }
td.bad, span.bad { color: #c62828; font-weight: bold; }
td.n { text-align: right; }
.badge { padding: 0.05em 0.5em; border-radius: 3px; color: #fff; font-size: 0.9em; }
.badge.up { background: #2e7d32; }
.badge.failing { background: #e69c24; }
.badge.down { background: #c62828; }
tr.down td { color: #9aa1a8; }
tr.down td.state, tr.down td.site { color: inherit; }
.why { display: block; font-size: 0.8em; color: #56606b; white-space: normal; max-width: 26em; }
.bars { display: flex; align-items: flex-end; gap: 1px; height: 22px; width: 245px; }
.bars span { flex: 1; min-height: 1px; background: #2f6f9f; }
.bars .p { background: #e69c24; }
.bars .l { background: #8e5bb5; }
.bars .e, .bars .g { background: #f2b8b5; height: 100%; }
.bars .n { background: #eceef1; height: 100%; }
.bars .i { background: #8fb8d8; }
a { color: #2f6f9f; }
</style>
</head>
<body>
<header><h1>Vantrel host</h1><span id="summary"></span><span id="state" class="down">waiting for the host</span>
</header>
<main><section>
<div id="tools"><input id="filter" type="search" placeholder="Filter: site, state, link, station ID"
  aria-label="Filter"><span class="note">A station that stopped cleanly removes its files and is no longer listed;
  one whose files are older than <span id="stale">15</span> s is down.</span></div>
<table id="stations"><thead><tr></tr></thead><tbody></tbody></table>
<div id="empty" class="note" hidden>No station has status files in the host's folder.</div>
</section></main>
<script>
'use strict';
const $ = id => document.getElementById(id);
function num(v) { return typeof v === 'number' && isFinite(v); }
function group(n) { return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
function short(v) {
    if (!num(v)) return '\u2014';
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    for (; v >= 1024 && i < units.length - 1; ++i) v /= 1024;
    return (i ? v.toFixed(1) : String(Math.trunc(v))) + ' ' + units[i];
}
function age(v) {
    if (!num(v)) return 'never';
    if (v < 120) return v.toFixed(0) + ' s';
    if (v < 7200) return (v / 60).toFixed(0) + ' min';
    return (v / 3600).toFixed(1) + ' h';
}
function percent(v) { return Math.floor(v * 100 + 1e-9) + '%'; }
const severity = {down: 0, failing: 1, up: 2};
function content(s) {
    const c = s.content || {};
    if (!c.enabled) return 'inspection off';
    let out = group(c.frames || 0) + ' / ' + group(c.bad || 0) + ' bad';
    if (num(c.completeness)) out += ', ' + percent(c.completeness);
    out += ', ID ' + (num(c.station_id) ? c.station_id : '\u2014');
    return (c.in_corruption ? 'CORRUPTED, ' : '') + out;
}
function contentBad(s) {
    const c = s.content || {};
    return !!c.enabled && (c.in_corruption === true || (num(c.completeness) && c.completeness < 0.95));
}
// [key, heading, sort value, cell text, is it bad]
const columns = [
    ['site', 'Site', s => s.site],
    ['state', 'State', s => severity[s.state]],
    ['link', 'Link', s => String(s.link || ''), s => s.link || '\u2014', s => s.link_up === false],
    ['age', 'Last byte', s => num(s.last_byte_age_s) ? s.last_byte_age_s : Infinity,
     s => age(s.last_byte_age_s), s => s.in_outage === true],
    ['rate', 'Rate', s => num(s.rate) ? s.rate : -1, s => num(s.rate) ? group(s.rate) + ' B/s' : '\u2014'],
    ['today', 'Today (GPS)', s => num(s.bytes_today) ? s.bytes_today : -1, s => short(s.bytes_today)],
    ['outages', 'Outages', s => num(s.outages) ? s.outages : -1,
     s => num(s.outages) ? String(s.outages) + (s.in_outage ? ', one going on' : '') : '\u2014',
     s => s.in_outage === true],
    ['content', 'Content: frames / bad, complete, ID', s => {
        const c = s.content || {};
        return c.enabled ? (num(c.completeness) ? c.completeness : 2) : 3;
    }, content, contentBad],
    ['hours', 'Last 48 hours', s => num(s.bytes_today) ? s.bytes_today : -1],
];
let view = {sort: 'state', desc: false, filter: ''};
let stations = [];

function readHash() {
    const p = new URLSearchParams(location.hash.replace(/^#/, ''));
    const sort = p.get('sort');
    view = {sort: columns.some(c => c[0] === sort) ? sort : 'state', desc: p.get('desc') === '1',
            filter: p.get('filter') || ''};
    if ($('filter').value !== view.filter) $('filter').value = view.filter;
}
function writeHash() {
    const p = new URLSearchParams();
    p.set('sort', view.sort);
    if (view.desc) p.set('desc', '1');
    if (view.filter) p.set('filter', view.filter);
    history.replaceState(null, '', '#' + p.toString());
    render();
}

function makeHead() {
    const row = document.querySelector('#stations thead tr');
    for (const [key, heading] of columns) {
        const th = document.createElement('th');
        th.textContent = heading;
        th.dataset.key = key;
        th.addEventListener('click', () => {
            view.desc = view.sort === key ? !view.desc : false;
            view.sort = key;
            writeHash();
        });
        row.append(th);
    }
}

function bars(s) {
    const box = document.createElement('div');
    box.className = 'bars';
    const list = Array.isArray(s.bars) ? s.bars : [];
    const max = Math.max(1, ...list.map(b => num(b[0]) ? b[0] : 0), num(s.progress_bytes) ? s.progress_bytes : 0);
    const add = (bytes, kind, hour, what) => {
        const bar = document.createElement('span');
        bar.className = kind;
        if (kind !== 'n' && kind !== 'g' && kind !== 'e')
            bar.style.height = Math.max(1, Math.round(bytes / max * 100)) + '%';
        bar.title = (hour ? hour.replace('T', ' ').substring(0, 16) + ' GPS: ' : '') + what;
        box.append(bar);
    };
    const names = {f: '', p: ', partial', l: ', epochs below 95%'};
    const first = Date.parse(String(s.first_hour) + 'Z');
    list.forEach(([bytes, kind], i) => {
        const what = {g: 'no record', e: 'no bytes', n: 'not yet captured'}[kind] || short(bytes) + names[kind];
        add(bytes, kind, isFinite(first) ? new Date(first + i * 3600000).toISOString() : '', what);
    });
    if (num(s.progress_bytes)) add(s.progress_bytes, 'i', '', 'the hour in progress, ' + short(s.progress_bytes));
    return box;
}

function matches(s, filter) {
    if (!filter) return true;
    const c = s.content || {};
    const hay = [s.site, s.state, s.link, (s.reasons || []).join(' '), num(c.station_id) ? c.station_id : '']
                    .join(' ').toLowerCase();
    return filter.toLowerCase().split(/\s+/).filter(w => w).every(w => hay.includes(w));
}

function render() {
    const column = columns.find(c => c[0] === view.sort);
    const shown = stations.filter(s => matches(s, view.filter));
    shown.sort((a, b) => {
        const x = column[2](a), y = column[2](b);
        const order = x < y ? -1 : x > y ? 1 : a.site < b.site ? -1 : a.site > b.site ? 1 : 0;
        return view.desc ? -order : order;
    });
    for (const th of document.querySelectorAll('#stations th')) {
        th.classList.toggle('sorted', th.dataset.key === view.sort);
        th.classList.toggle('desc', th.dataset.key === view.sort && view.desc);
    }
    const body = document.createDocumentFragment();
    for (const s of shown) {
        const tr = document.createElement('tr');
        tr.dataset.site = s.site;
        tr.className = s.state;
        const detail = 'station/' + encodeURIComponent(s.site) + '/';
        tr.addEventListener('click', e => { if (!e.target.closest('a')) location.href = detail; });
        for (const [key, , , value, bad] of columns) {
            const td = document.createElement('td');
            td.className = key + (bad && bad(s) ? ' bad' : '');
            if (key === 'site') {
                const a = document.createElement('a');
                a.href = detail;
                a.textContent = s.site;
                td.append(a);
                if (typeof s.http === 'string' && s.http) {
                    const own = document.createElement('a');
                    own.href = 'http://' + s.http + '/';
                    own.textContent = 'own page';
                    own.className = 'own';
                    td.append(' ', own);
                }
            } else if (key === 'state') {
                const badge = document.createElement('span');
                badge.className = 'badge ' + s.state;
                badge.textContent = s.state;
                td.append(badge);
                if (s.reasons && s.reasons.length) {
                    const why = document.createElement('span');
                    why.className = 'why';
                    why.textContent = s.reasons.join('; ');
                    td.append(why);
                }
            } else if (key === 'hours') {
                td.append(bars(s));
            } else {
                td.textContent = value(s);
            }
            tr.append(td);
        }
        body.append(tr);
    }
    document.querySelector('#stations tbody').replaceChildren(body);
    $('empty').hidden = stations.length > 0;
}

function summarize(reply) {
    const count = k => stations.filter(s => s.state === k).length;
    $('summary').textContent = stations.length + ' stations: ' + count('up') + ' up, ' + count('failing') +
                               ' failing, ' + count('down') + ' down';
    if (num(reply.stale_after_s)) $('stale').textContent = String(reply.stale_after_s);
    $('state').className = 'up';
    $('state').textContent = 'updated ' + new Date().toISOString().substring(11, 19) + ' UTC';
}

async function refresh() {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), 5000);
    try {
        const reply = await fetch('stations.json', {cache: 'no-store', signal: stop.signal});
        if (!reply.ok) throw new Error('HTTP ' + reply.status);
        const data = await reply.json();
        stations = Array.isArray(data.stations) ? data.stations : [];
        summarize(data);
        render();
    } catch (e) {
        $('state').className = 'down';
        $('state').textContent = 'Host not answering (' + (e.name === 'AbortError' ? 'no answer within 5 s' :
                                 e.message || String(e)) + ')';
    } finally {
        clearTimeout(timer);
    }
    setTimeout(refresh, 5000);
}

makeHead();
readHash();
$('filter').addEventListener('input', () => { view.filter = $('filter').value; writeHash(); });
window.addEventListener('hashchange', () => { readHash(); render(); });
refresh();
</script>
</body>
</html>
)html";
} // namespace

// The script relies on the form of stations.json. A state must be down, failing or up: the word is
// both the CSS class and the key of the sort rank, which puts down first. Missing numbers show as
// a dash or "never" and sort as -1 or Infinity. Each entry of bars is a pair of bytes and kind,
// one per hour counted from first_hour. Kinds g, e and n fill the full height, as they stand for
// no amount; the others scale to the largest hour, so 500 bytes beside a peak of 2000 give a bar
// of 25%.
QByteArray HostPageHtml() {
    static const QByteArray page = PageHead("Vantrel host") + PageText;
    // The copy shares its buffer with the static one until somebody writes to it, so returning it
    // is cheap and a caller's change cannot reach the kept page. The links in the page are
    // relative: stations.json and station/<site>/ resolve against the address the page was loaded
    // from, so these have to be served beside it. The site name is percent-encoded in that path,
    // so "a b" becomes station/a%20b/ and whatever answers there must decode it.
    return page;
}
