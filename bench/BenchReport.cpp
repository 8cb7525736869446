// Turns the runs that bench/run recorded (one tab-separated line per run) into the Markdown tables of
// bench/RESULTS.md: medians over the rounds, each tool's ratio to the plain loop of the same round and mode,
// and the targets, met or not.
//   bench_report RUNS.tsv [TITLE_FULL TITLE_RTCM TITLE_RATED TITLE_CLIENTS TITLE_IDLE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Columns, in the order bench/run writes them.
struct TRun {
    // Pairs runs: a run is compared only with another of the same round, so a row's ratios never
    // mix rounds.
    int round = 0;
    std::string scenario, tool, mode;
    double sent = 0, captured = 0;
    bool identical = false;
    std::string complete;
    // The three times share one nanosecond clock and are used only as differences. The two CPU
    // samples count clock ticks, and a negative one means there was no sample; zero is a valid
    // sample.
    double startNs = 0, sentNs = 0, exitNs = 0, cpuStartTicks = 0, cpuSentTicks = 0, clkTck = 100;
    double userS = 0, sysS = 0, maxRssKb = 0, stopNs = 0;
    double shaCpuS = NAN; // one SHA-256 pass over this run's capture, for the plain loop's full-speed runs
    std::string status;
    double scrapes = NAN; // /metrics answered while the stream ran, for a tool with the endpoint on

    double Seconds() const { return (exitNs - startNs) / 1e9; }
    // Decimal megabytes: 2e9 bytes in 4 s give 500. A run without a positive duration gives 0, not
    // NAN, so it still counts in the medians, and a caller must test for > 0 before dividing by
    // it.
    double MBps() const { return Seconds() > 0 ? sent / 1e6 / Seconds() : 0; }
    // CPU used before the first byte is taken off: 1.5 s user + 0.7 s system - 20 ticks at 100 per
    // second = 2.0 s. A missing (negative) start sample takes off nothing, so start-up is then
    // charged to the run.
    double Cpu() const { return userS + sysS - std::max(0.0, cpuStartTicks) / clkTck; }
    double CpuPerGiB() const { return sent > 0 ? Cpu() / (sent / 1073741824.0) : 0; }
    // The whole run, start-up and the work at the exit included.
    double WholeCpuPerGiB() const { return sent > 0 ? (userS + sysS) / (sent / 1073741824.0) : NAN; }
    // NAN whenever the run has no SHA-256 figure, because shaCpuS starts as NAN; Targets uses that
    // to leave the round out.
    double ShaCpuPerGiB() const { return sent > 0 ? shaCpuS / (sent / 1073741824.0) : NAN; }
    double RssMiB() const { return maxRssKb / 1024; }
    // From the stop signal to the exit: the final write. None for a tool that ended by itself first.
    double ExitSeconds() const { return stopNs > 0 ? (exitNs - stopNs) / 1e9 : NAN; }
    // Share of one core while the slow stream ran: from the samples taken at its first and last byte.
    // Up to the last byte sent, before the stop: the capture itself, without the work a tool does at its end.
    double SendSeconds() const { return (sentNs - startNs) / 1e9; }
    double SendMBps() const { return SendSeconds() > 0 ? sent / 1e6 / SendSeconds() : NAN; }
    double SendCpuPerGiB() const {
        if (sent <= 0 || cpuStartTicks < 0 || cpuSentTicks < 0)
            return NAN;
        // Ticks to seconds, then per GiB: from 50 to 250 ticks at 100 per second over 2 GiB is 1.0
        // s/GiB.
        return (cpuSentTicks - cpuStartTicks) / clkTck / (sent / 1073741824.0);
    }
    double IdlePercent() const {
        const double window = (sentNs - startNs) / 1e9;
        if (window <= 0 || cpuStartTicks < 0 || cpuSentTicks < 0)
            return NAN;
        // For example, 3 ticks at 100 per second over a 60 s window: 0.03 / 60 * 100 = 0.05 %.
        return (cpuSentTicks - cpuStartTicks) / clkTck / window * 100;
    }
};

// Field positions are the file format, so a new column belongs at the end, guarded by a size check
// as the scrapes column is. Text that is no number throws and ends the whole report through main's
// handler.
std::vector<TRun> Load(const std::string& path) {
    std::ifstream in(path);
    std::vector<TRun> runs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream split(line);
        std::string field;
        // getline yields no last field when the line ends in a tab, so an empty final column is
        // absent from f rather than present as an empty string.
        while (std::getline(split, field, '\t'))
            f.push_back(field);
        // Indices up to 19 are read below without further checks. Shorter lines are dropped
        // without a message.
        if (f.size() < 20)
            continue;
        // An empty column reads as 0. The columns where "not measured" must differ from 0 are
        // tested for emptiness before this is called.
        const auto num = [](const std::string& s) { return s.empty() ? 0.0 : std::stod(s); };
        TRun r;
        r.round = std::stoi(f[0]);
        r.scenario = f[1];
        r.tool = f[2];
        r.mode = f[3];
        r.sent = num(f[4]);
        r.captured = num(f[5]);
        r.identical = f[6] == "yes";
        r.complete = f[7];
        r.startNs = num(f[8]);
        r.sentNs = num(f[9]);
        r.exitNs = num(f[10]);
        r.cpuStartTicks = num(f[11]);
        r.cpuSentTicks = num(f[12]);
        // At least 1, because the CPU figures divide by it and an empty column would read as 0.
        r.clkTck = std::max(1.0, num(f[13]));
        r.userS = num(f[14]);
        r.sysS = num(f[15]);
        r.maxRssKb = num(f[16]);
        r.stopNs = num(f[17]);
        if (!f[18].empty())
            r.shaCpuS = num(f[18]);
        r.status = f[19];
        if (f.size() > 20 && !f[20].empty())
            r.scrapes = num(f[20]);
        runs.push_back(r);
    }
    return runs;
}

// Works on its own copy, since it both erases and sorts. NAN marks a figure a round does not have
// and must go before the sort, whose ordering NAN would break. {3, NAN, 1, 2} gives 2; nothing
// left gives NAN, which Fixed prints as a dash.
double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // With an even count, the mean of the middle two: {1, 2, 3, 10} gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double x, int decimals) {
    if (std::isnan(x))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, x);
    return text;
}

// Byte counts are held as doubles, which are exact for whole numbers up to 2^53; "%.0f" prints
// them in full, without an exponent.
std::string Bytes(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", x);
    return text;
}

// Sets the order of the table rows and also filters them: a tool missing here gets no row,
// although its notes and, for a name starting with "vantrel", its share of the zero-loss count
// still appear.
const std::vector<std::string> ToolOrder{"vantrel", "vantrel-content", "vantrel-hour", "vantrel-http",
                                         "plain",   "socat",           "str2str"};
const std::vector<std::string> ModeOrder{"server", "client"};

struct TRow {
    // Borrowed pointers into the vector main holds: that vector must neither grow nor go away
    // while a row is in use.
    std::vector<const TRun*> runs; // one per round
};

// Groups one scenario's runs by (tool, mode), in file order. A key is created only when a run is
// added to it, so no row is empty; Shown and Summarise's callers can take front() without a check.
std::map<std::pair<std::string, std::string>, TRow> RowsOf(const std::vector<TRun>& runs, const std::string& scenario) {
    std::map<std::pair<std::string, std::string>, TRow> rows;
    for (const TRun& r : runs)
        if (r.scenario == scenario)
            rows[{r.tool, r.mode}].runs.push_back(&r);
    return rows;
}

// Finds the plain loop's run to compare with, or nullptr when that round has none. Given a plain
// run it finds the plain run of that same round, so the loop's own ratio comes out as 1.
const TRun* PlainOf(const std::vector<TRun>& runs, const TRun& r) {
    for (const TRun& p : runs)
        if (p.scenario == r.scenario && p.mode == r.mode && p.round == r.round && p.tool == "plain")
            return &p;
    return nullptr;
}

// The run to show bytes for: the first that lost or altered something, else the first.
const TRun* Shown(const TRow& row) {
    for (const TRun* r : row.runs)
        if (!r->identical)
            return r;
    // Reached only when every run is identical; front() needs the non-empty row that RowsOf
    // guarantees.
    return row.runs.front();
}

std::string IdenticalText(const TRow& row) {
    int good = 0;
    for (const TRun* r : row.runs)
        good += r->identical ? 1 : 0;
    const int n = static_cast<int>(row.runs.size());
    // Counts the bad rounds, not the good ones: 3 identical runs out of 5 give "**no** (2 of 5)".
    std::string text = good == n ? "yes" : "**no** (" + std::to_string(n - good) + " of " + std::to_string(n) + ")";
    const TRun* shown = Shown(row);
    // The client count comes from the shown run alone: "49/50" adds ", 49/50 clients", while "1/1"
    // or a value without a slash adds nothing.
    if (shown->complete.find('/') != std::string::npos && shown->complete != "1/1")
        text += ", " + shown->complete + " clients";
    return text;
}

// The lowest and the highest of the rounds, "a–b".
std::string Range(std::vector<double> v, int decimals) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return "–";
    // Both iterators are dereferenced below, which is why the empty case has to return first.
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return Fixed(*low, decimals) + "–" + Fixed(*high, decimals);
}

// Takes the figure as a pointer to a const member function without arguments, so one helper serves
// any such method of TRun. It reads the same values Summarise takes the median of, so the range
// encloses the printed median.
std::string Spread(const TRow& row, double (TRun::*figure)() const, int decimals) {
    std::vector<double> v;
    for (const TRun* r : row.runs)
        v.push_back((r->*figure)());
    return Range(v, decimals);
}

// Medians over a row's rounds, NAN where no round had the figure. Summarise fills the fields by
// position, so a field added or moved here must be added or moved in its return statement too.
struct TSummary {
    double mbps, mbpsRatio, seconds, cpu, cpuRatio, rss, idle, exit;
    double sendMbps, sendMbpsRatio, sendCpu;
};

// The ratio fields are medians of the per-round ratios, not ratios of the medians. With the tool
// at 90, 50, 60 MB/s and the loop at 100, 100, 60, the ratios are 0.9, 0.5 and 1.0, so the result
// is 0.9; dividing the medians would give 0.6.
TSummary Summarise(const std::vector<TRun>& runs, const TRow& row) {
    std::vector<double> mbps, mbpsRatio, seconds, cpu, cpuRatio, rss, idle, exit, sendMbps, sendMbpsRatio, sendCpu;
    for (const TRun* r : row.runs) {
        sendMbps.push_back(r->SendMBps());
        sendCpu.push_back(r->SendCpuPerGiB());
        mbps.push_back(r->MBps());
        seconds.push_back(r->Seconds());
        cpu.push_back(r->CpuPerGiB());
        rss.push_back(r->RssMiB());
        idle.push_back(r->IdlePercent());
        exit.push_back(r->ExitSeconds());
        // A round without a plain run still counts in the absolute figures and is left out of the
        // ratios only.
        if (const TRun* p = PlainOf(runs, *r)) {
            // A zero divisor gives NAN, which Median drops, instead of an infinity that would be
            // sorted in as a real value.
            mbpsRatio.push_back(p->MBps() > 0 ? r->MBps() / p->MBps() : NAN);
            cpuRatio.push_back(p->CpuPerGiB() > 0 ? r->CpuPerGiB() / p->CpuPerGiB() : NAN);
            sendMbpsRatio.push_back(p->SendMBps() > 0 ? r->SendMBps() / p->SendMBps() : NAN);
        }
    }
    return {Median(mbps),     Median(mbpsRatio),     Median(seconds), Median(cpu),
            Median(cpuRatio), Median(rss),           Median(idle),    Median(exit),
            Median(sendMbps), Median(sendMbpsRatio), Median(sendCpu)};
}

// The rounds' throughput up to the last byte sent, each as a share of the plain loop's in the same round.
std::string SpreadOfRatio(const std::vector<TRun>& runs, const TRow& row) {
    // Must stay the same ratio as sendMbpsRatio in Summarise, because Targets prints this range
    // beside that median.
    std::vector<double> v;
    for (const TRun* r : row.runs)
        if (const TRun* p = PlainOf(runs, *r))
            v.push_back(p->SendMBps() > 0 ? r->SendMBps() / p->SendMBps() : NAN);
    return Range(v, 2);
}

void Table(const std::vector<TRun>& runs, const std::string& scenario, const std::string& title) {
    const auto rows = RowsOf(runs, scenario);
    // A scenario nobody ran leaves no heading and no empty table.
    if (rows.empty())
        return;
    std::printf("\n### %s\n\n", title.c_str());
    // The idle scenario has 7 columns and the others 12. The header, the alignment line and the
    // row printed further down must change together.
    if (scenario == "idle") {
        std::printf("| Tool | Mode | Bytes sent | Bytes captured | Identical | CPU %% of one core | Peak RSS MiB |\n");
        std::printf("|---|---|---:|---:|---|---:|---:|\n");
    } else {
        std::printf("| Tool | Mode | Bytes sent | Bytes captured | Identical | Seconds | MB/s | × plain | CPU s/GiB | "
                    "× plain | Peak RSS MiB | Stop to exit s |\n");
        std::printf("|---|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|\n");
    }
    for (const std::string& tool : ToolOrder)
        for (const std::string& mode : ModeOrder) {
            const auto it = rows.find({tool, mode});
            if (it == rows.end())
                continue;
            // The byte counts come from this single run, whereas the figures beside them are
            // medians over all rounds.
            const TRun* shown = Shown(it->second);
            const TSummary s = Summarise(runs, it->second);
            if (scenario == "idle") {
                std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", tool.c_str(), mode.c_str(),
                            Bytes(shown->sent).c_str(), Bytes(shown->captured).c_str(),
                            IdenticalText(it->second).c_str(), Fixed(s.idle, 3).c_str(), Fixed(s.rss, 1).c_str());
            } else {
                // The plain loop is its own yardstick, so its two ratio columns hold a fixed 1.
                // The strings behind the c_str() calls are temporaries that live until this whole
                // printf statement ends.
                std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", tool.c_str(), mode.c_str(),
                            Bytes(shown->sent).c_str(), Bytes(shown->captured).c_str(),
                            IdenticalText(it->second).c_str(), Fixed(s.seconds, 2).c_str(), Fixed(s.mbps, 0).c_str(),
                            tool == "plain" ? "1" : Fixed(s.mbpsRatio, 2).c_str(), Fixed(s.cpu, 2).c_str(),
                            tool == "plain" ? "1" : Fixed(s.cpuRatio, 2).c_str(), Fixed(s.rss, 1).c_str(),
                            Fixed(s.exit, 2).c_str());
            }
        }
    // The same note of several rounds once, with its rounds.
    std::map<std::string, std::vector<int>> notes;
    // Goes over the rows, not ToolOrder, so a tool without a table row is still noted. The key is
    // "tool mode", a tab, then the status; a tab cannot occur inside a field because Load splits
    // on it. Failures in rounds 1 and 3 with the same status make one line, "(rounds 1, 3)".
    for (const auto& [key, row] : rows)
        for (const TRun* r : row.runs)
            if (r->status != "ok")
                notes[key.first + " " + key.second + "\t" + r->status].push_back(r->round);
    if (!notes.empty())
        std::printf("\n");
    for (const auto& [note, rounds] : notes) {
        std::string which;
        for (const int round : rounds)
            which += (which.empty() ? "" : ", ") + std::to_string(round);
        const std::size_t tab = note.find('\t');
        std::printf("- %s (round%s %s): %s\n", note.substr(0, tab).c_str(), rounds.size() > 1 ? "s" : "",
                    which.c_str(), note.substr(tab + 1).c_str());
    }
}

// The content read against the same program not reading it, round by round: both ran the same stream in the same
// round, so the ratio of the two takes out most of what the shared machine adds to either.
void ContentTargets(const std::vector<TRun>& runs) {
    // bound is the highest ratio of CPU with content reading on to CPU with it off that still
    // meets the target.
    struct TCase {
        const char* scenario;
        const char* what;
        double bound;
    };
    for (const TCase& c : {TCase{"rtcm", "real RTCM 3 frames", 1.3}, TCase{"full", "random bytes", 1.1}}) {
        const auto rows = RowsOf(runs, c.scenario);
        const auto on = rows.find({"vantrel-content", "server"});
        const auto off = rows.find({"vantrel", "server"});
        if (on == rows.end() || off == rows.end())
            continue;
        // Filled in step, one entry for each pair of runs from the same round, so a round missing
        // on either side is in none of the three.
        std::vector<double> onCpu, offCpu, ratio;
        for (const TRun* r : on->second.runs)
            for (const TRun* o : off->second.runs)
                if (o->round == r->round && o->CpuPerGiB() > 0) {
                    onCpu.push_back(r->CpuPerGiB());
                    offCpu.push_back(o->CpuPerGiB());
                    ratio.push_back(r->CpuPerGiB() / o->CpuPerGiB());
                }
        // At 2.4 against 2.0 s/GiB the ratio is 1.2: within the 1.3 for RTCM frames, but over the
        // 1.1 for random bytes. With no pairs the median is NAN and the verdict is a dash instead
        // of a yes or no.
        const double median = Median(ratio);
        std::printf("| content costs little: CPU per GiB with --content on ≤ %.1f × off, %s, server, full speed | "
                    "%s vs %s s/GiB, %s × off (rounds %s), throughput %s vs %s × plain | %s |\n",
                    c.bound, c.what, Fixed(Median(onCpu), 2).c_str(), Fixed(Median(offCpu), 2).c_str(),
                    Fixed(median, 2).c_str(), Range(ratio, 2).c_str(),
                    Fixed(Summarise(runs, on->second).mbpsRatio, 2).c_str(),
                    Fixed(Summarise(runs, off->second).mbpsRatio, 2).c_str(),
                    ratio.empty() ? "–" : (median <= c.bound ? "yes" : "**no**"));
    }
}

// Prints one Markdown table, so nothing but table rows may be printed from here to the end of
// ContentTargets. A mode or scenario without runs simply has no row.
void Targets(const std::vector<TRun>& runs) {
    std::printf("\n### Targets (vantrel)\n\n| Target | Measured | Met |\n|---|---|---|\n");
    const auto met = [](bool ok) { return ok ? "yes" : "**no**"; };
    int good = 0, all = 0;
    bool archived = false;
    // rfind with position 0 tests for a prefix, so "vantrel-hour" and the other variants count
    // too, in every scenario and mode.
    for (const TRun& r : runs)
        if (r.tool.rfind("vantrel", 0) == 0) {
            ++all;
            good += r.identical ? 1 : 0;
            archived = archived || r.tool != "vantrel";
        }
    // Without the test for all > 0, a file with no vantrel runs would count as met, 0 of 0.
    std::printf("| Zero bytes lost or altered: every rate, client and server, 1 and 50 clients | %d of %d runs "
                "identical%s | %s |\n",
                good, all, archived ? " (every vantrel variant)" : "", met(all > 0 && good == all));
    const auto full = RowsOf(runs, "full");
    const auto idle = RowsOf(runs, "idle");
    for (const std::string& mode : ModeOrder) {
        const auto it = full.find({"vantrel", mode});
        if (it == full.end())
            continue;
        const TSummary s = Summarise(runs, it->second);
        // The verdict uses the unrounded ratio: 0.796 prints as 0.80 and is still not met. Without
        // a plain run the ratio is NAN, the comparison is false and the target is not met.
        std::printf("| Full-speed throughput, to the exit, ≥ 0.8 × plain loop, %s | %s × | %s |\n", mode.c_str(),
                    Fixed(s.mbpsRatio, 2).c_str(), met(s.mbpsRatio >= 0.8));
        // Per round: vantrel's whole run against 1.5 × the loop's plus one SHA-256 pass over the loop's capture.
        std::vector<double> cpu, bound, ratio;
        for (const TRun* r : it->second.runs) {
            const TRun* p = PlainOf(runs, *r);
            // The null test has to come first, as p is dereferenced right after it. A skipped
            // round enters none of the three vectors, so their medians cover the same rounds.
            if (!p || std::isnan(p->ShaCpuPerGiB()))
                continue;
            // With the loop at 1.0 s/GiB and the SHA-256 pass at 0.5, the bound is 2.0; a vantrel
            // run at 1.8 is then 0.9 of it.
            const double b = 1.5 * p->WholeCpuPerGiB() + p->ShaCpuPerGiB();
            cpu.push_back(r->WholeCpuPerGiB());
            bound.push_back(b);
            ratio.push_back(r->WholeCpuPerGiB() / b);
        }
        // Decided by the median of the per-round ratios, which need not equal the quotient of the
        // two medians printed before it.
        std::printf("| CPU s per GiB, start to exit, ≤ 1.5 × plain loop + one SHA-256 pass, %s | %s vs %s s/GiB "
                    "(%s × the bound) | %s |\n",
                    mode.c_str(), Fixed(Median(cpu), 2).c_str(), Fixed(Median(bound), 2).c_str(),
                    Fixed(Median(ratio), 2).c_str(), ratio.empty() ? "–" : met(Median(ratio) <= 1));
        const auto quiet = idle.find({"vantrel", mode});
        if (quiet != idle.end()) {
            const TSummary q = Summarise(runs, quiet->second);
            std::printf("| Peak RSS at full speed ≤ idle RSS + 96 MiB, %s | %s MiB vs %s + 96 MiB | %s |\n",
                        mode.c_str(), Fixed(s.rss, 1).c_str(), Fixed(q.rss, 1).c_str(), met(s.rss <= q.rss + 96));
        }
    }
    const auto many = RowsOf(runs, "clients");
    if (const auto it = many.find({"vantrel", "server"}); it != many.end()) {
        const TSummary s = Summarise(runs, it->second);
        // One altered round is enough to fail the target, whatever the median throughput.
        bool complete = true;
        for (const TRun* r : it->second.runs)
            complete = complete && r->identical;
        std::printf("| Many clients at once, server: ≥ 0.8 × plain loop, every client's bytes complete and in order | "
                    "%s ×, %s | %s |\n",
                    Fixed(s.mbpsRatio, 2).c_str(), IdenticalText(it->second).c_str(),
                    met(s.mbpsRatio >= 0.8 && complete));
    }
    // Both numbers side by side: whether a difference is noise is for the reader, over several rounds.
    for (const std::string& mode : ModeOrder) {
        // plainRow is vantrel without the archive, not the plain loop; the "× plain" figures below
        // still refer to the loop.
        const auto plainRow = full.find({"vantrel", mode});
        const auto hourRow = full.find({"vantrel-hour", mode});
        if (plainRow == full.end() || hourRow == full.end())
            continue;
        const TSummary v = Summarise(runs, plainRow->second);
        const TSummary h = Summarise(runs, hourRow->second);
        std::printf("| archive costs nothing: vantrel-hour within noise of vantrel, %s, full speed | up to the last "
                    "byte sent: %s vs %s MB/s (%s vs %s × plain), CPU %s vs %s s/GiB; to the exit: %s vs %s × plain, "
                    "stop to exit %s vs %s s | not asserted |\n",
                    mode.c_str(), Fixed(h.sendMbps, 0).c_str(), Fixed(v.sendMbps, 0).c_str(),
                    Fixed(h.sendMbpsRatio, 2).c_str(), Fixed(v.sendMbpsRatio, 2).c_str(), Fixed(h.sendCpu, 2).c_str(),
                    Fixed(v.sendCpu, 2).c_str(), Fixed(h.mbpsRatio, 2).c_str(), Fixed(v.mbpsRatio, 2).c_str(),
                    Fixed(h.exit, 2).c_str(), Fixed(v.exit, 2).c_str());
    }
    // The endpoint asked every second must not show in the capture's figures: each scenario's figure that a cost
    // would move, with the spread of the rounds beside the medians.
    const auto rated = RowsOf(runs, "rated");
    // Goes over pointers to the three maps, so that the branches below can tell by address which
    // scenario they are printing.
    for (const auto* scenario : {&full, &rated, &idle})
        for (const std::string& mode : ModeOrder) {
            const auto plainRow = scenario->find({"vantrel", mode});
            const auto httpRow = scenario->find({"vantrel-http", mode});
            if (plainRow == scenario->end() || httpRow == scenario->end())
                continue;
            const TSummary v = Summarise(runs, plainRow->second);
            const TSummary h = Summarise(runs, httpRow->second);
            double scrapes = 0;
            // An unmeasured round adds 0; adding its NAN would turn the whole sum into NAN.
            for (const TRun* r : httpRow->second.runs)
                scrapes += std::isnan(r->scrapes) ? 0 : r->scrapes;
            const std::size_t rounds = httpRow->second.runs.size();
            const std::string answered = "/metrics answers while the streams ran: " + Bytes(scrapes) + " in " +
                                         std::to_string(rounds) + " round" + (rounds > 1 ? "s" : "");
            if (scenario == &idle) {
                // The kernel counts CPU in clock ticks: over a short window one tick is a visible share.
                const TRun& r = *httpRow->second.runs.front();
                // One tick as a percentage of the window: at 100 ticks per second over 60 s it is
                // 0.017 %. The window is that of the first vantrel-http run.
                const double tick = 100 / r.clkTck / r.SendSeconds();
                std::printf("| --http costs nothing: vantrel-http within noise of vantrel, %s, idle | CPU %s vs %s %% "
                            "of one core (one clock tick is %s %% here); %s | not asserted |\n",
                            mode.c_str(), Fixed(h.idle, 3).c_str(), Fixed(v.idle, 3).c_str(), Fixed(tick, 3).c_str(),
                            answered.c_str());
            } else if (scenario == &rated) {
                std::printf("| --http costs nothing: vantrel-http within noise of vantrel, %s, given rate | up to the "
                            "last byte sent: CPU %s vs %s s/GiB (%s vs %s); %s | not asserted |\n",
                            mode.c_str(), Fixed(h.sendCpu, 2).c_str(), Fixed(v.sendCpu, 2).c_str(),
                            Spread(httpRow->second, &TRun::SendCpuPerGiB, 2).c_str(),
                            Spread(plainRow->second, &TRun::SendCpuPerGiB, 2).c_str(), answered.c_str());
            } else {
                // In each pair vantrel-http stands first and vantrel second, both for the medians
                // and for the ranges in brackets.
                std::printf("| --http costs nothing: vantrel-http within noise of vantrel, %s, full speed | up to the "
                            "last byte sent: %s vs %s × plain (%s vs %s), CPU %s vs %s s/GiB (%s vs %s); to the exit: "
                            "%s vs %s × plain; %s | not asserted |\n",
                            mode.c_str(), Fixed(h.sendMbpsRatio, 2).c_str(), Fixed(v.sendMbpsRatio, 2).c_str(),
                            SpreadOfRatio(runs, httpRow->second).c_str(), SpreadOfRatio(runs, plainRow->second).c_str(),
                            Fixed(h.sendCpu, 2).c_str(), Fixed(v.sendCpu, 2).c_str(),
                            Spread(httpRow->second, &TRun::SendCpuPerGiB, 2).c_str(),
                            Spread(plainRow->second, &TRun::SendCpuPerGiB, 2).c_str(), Fixed(h.mbpsRatio, 2).c_str(),
                            Fixed(v.mbpsRatio, 2).c_str(), answered.c_str());
            }
        }
    for (const std::string& mode : ModeOrder) {
        const auto it = idle.find({"vantrel", mode});
        if (it == idle.end())
            continue;
        const TSummary q = Summarise(runs, it->second);
        std::printf("| Idle CPU with 1 KiB/s < 0.5 %% of one core, %s | %s %% | %s |\n", mode.c_str(),
                    Fixed(q.idle, 3).c_str(), met(q.idle < 0.5));
    }
    ContentTargets(runs);
}

} // namespace

int main(int argc, char** argv) {
    // Either no titles or all five: the titles are taken by position, so a partial list could not
    // be matched to its tables.
    if (argc != 2 && argc != 7) {
        std::fputs("bench_report RUNS.tsv [TITLE_FULL TITLE_RTCM TITLE_RATED TITLE_CLIENTS TITLE_IDLE]\n", stderr);
        return 2;
    }
    // argv[i] is read only when all the titles were given, so the index never runs past the
    // arguments.
    const auto title = [&](int i, const char* fallback) { return std::string(argc == 7 ? argv[i] : fallback); };
    try {
        // Everything is parsed before the first line is printed, so a malformed number leaves
        // standard output empty. The vector must outlive the calls below, which keep pointers into
        // it.
        const std::vector<TRun> runs = Load(argv[1]);
        Targets(runs);
        Table(runs, "full", title(2, "Full speed, one connection"));
        Table(runs, "rtcm", title(3, "Real RTCM 3 at full speed, one connection"));
        Table(runs, "rated", title(4, "Given rate, one connection"));
        Table(runs, "clients", title(5, "Server mode, many clients at once"));
        Table(runs, "idle", title(6, "Idle: a slow stream"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_report: %s\n", e.what());
        return 1;
    }
    return 0;
}
