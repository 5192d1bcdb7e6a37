// Many clients at once against one server process: every resource read, created, changed and
// deleted over keep-alive and one-shot connections for a while (KELMORA_LOAD_SECONDS, 30 by
// default). Each client owns the records it creates, so it knows what every answer must say;
// afterwards the database file holds exactly what the answers promised.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_server.hpp"
#include "transaksi_fixture.hpp"

namespace kelmora::test {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One thread and one LoadClient per number. The number goes into the markers the client makes, so
// no two clients ever claim the same record.
constexpr int kClients = 48;
// A client with at least this many live records of a resource does not create another. With none
// it creates at once, and in between it creates on about one step in three.
constexpr int kLiveRecords = 3;  // per client and resource, so lists stay small
// Longer than any wait the server may impose (30 s for a pooled connection, 5 s for a lock).
constexpr int kAnswerTimeoutMs = 60000;
constexpr const char* kBoundary = "----loadBoundary";

// An unset variable, text that atoi reads as 0, zero and negative numbers all end in the default
// of 30, so the test cannot run with an empty load.
int load_seconds() {
    const char* v = std::getenv("KELMORA_LOAD_SECONDS");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 30;
}

// A database failure that concurrency alone may cause: a lock held past the busy time-out
// (SQLite's primary code 5) or no pooled connection in time.
bool is_load_error(const std::string& text) {
    // The whole text has to match, so a caller must cut off a handler's own prefix first. Only the
    // numeric code is judged, not the wording after it.
    static const std::regex sqlite_busy(R"(error returned from database: \(code: (\d+)\) .+)");
    std::smatch m;
    // SQLite keeps the primary code in the low byte of an extended one: 517 & 0xff is 5 and passes
    // as busy, while 262 & 0xff is 6, a table lock, and does not.
    if (std::regex_match(text, m, sqlite_busy)) return (std::stoi(m[1]) & 0xff) == 5;
    return text == "pool timed out while waiting for an open connection";
}

// The route of a target: "/api/rekanan/<id>" is "/api/rekanan/:id".
std::string route_of(const std::string& target) {
    // The search starts behind "/api/", which is five characters. In "/api/rekanan/7" it finds the
    // slash at index 12 and the route becomes "/api/rekanan/:id"; "/api/rekanan" has no such slash
    // and stays whole.
    const auto third = target.find('/', 5);
    return third == std::string::npos ? target : target.substr(0, third) + "/:id";
}

// ---- the table resources, each with a text column the client makes unique -------------------

struct TableResource {
    const char* path;
    const char* table;
    const char* id_col;
    // The names of the marker and value columns serve twice: as JSON keys when an answer is read
    // and as SQL columns when the database file is checked.
    const char* marker_col;
    const char* value_col;  // the column that changes write
    // Both builders take marker and value, so a resource whose change sends the full body can use
    // one function for both. They are plain function pointers, so a lambda given here must not
    // capture anything.
    std::string (*create)(const std::string& marker, const std::string& value);
    std::string (*update)(const std::string& marker, const std::string& value);
    // The budget-period create answers its failures with an envelope of its own.
    bool create_fails_in_envelope = false;
};

// The marker goes into the column named by marker_col and the value into the one named by
// value_col; the other fields are filler. The bodies below follow the same pattern, and the later
// comparisons depend on it matching the row in kTables.
std::string periode_body(const std::string& m, const std::string& v) {
    return bj::serialize(bj::object{{"tahun_anggaran", "2024"},
                                    {"pagu", 1000},
                                    {"periode_anggaran", m},
                                    {"jumlah_transaksi", 0},
                                    {"status", v}});
}
std::string rekening_body(const std::string& m, const std::string& v) {
    return bj::serialize(bj::object{{"kode_rekening", m}, {"kelompok_barang", v}});
}
std::string rekanan_body(const std::string& m, const std::string& v) {
    return bj::serialize(bj::object{{"nm_rekanan", m},
                                    {"alamat", v},
                                    {"penandatangan", "p"},
                                    {"jabatan", "j"},
                                    {"npwp", "n"},
                                    {"status", "s"},
                                    {"status_pkp", "PKP"}});
}
std::string gtk_body(const std::string& m, const std::string& v) {
    return bj::serialize(bj::object{{"nama", "n"},
                                    {"nip", m},
                                    {"alamat", "a"},
                                    {"jabatan", v},
                                    {"tugas_tambahan", ""},
                                    {"sk_tugas_tambahan", ""},
                                    {"tgl_tugas_tambahan", ""}});
}
std::string profile_body(const std::string& m, const std::string& v) {
    return bj::serialize(bj::object{{"npsn", m},
                                    {"nm_sekolah", v},
                                    {"alamat_sekolah", "a"},
                                    {"kabupaten", "k"},
                                    {"skpd", "s"}});
}

// Records point at these elements, and table_step and the final check compare the addresses to
// tell which resource a record belongs to. The elements must therefore stay where they are and
// must not be copied into a loop variable.
const std::vector<TableResource> kTables = {
    {"/api/periodeanggaran", "PeriodeAnggaran", "id_periode", "periode_anggaran", "status",
     periode_body,
     [](const std::string&, const std::string& v) {
         // A change of a budget period sends the status alone, so the marker argument is ignored.
         // The record must still be found under its old marker afterwards, which shows that the
         // fields left out were kept.
         return bj::serialize(bj::object{{"status", v}});
     },
     true},
    {"/api/rekeningbelanja", "RekeningBelanja", "id_rekening", "kode_rekening", "kelompok_barang",
     rekening_body, rekening_body},
    {"/api/rekanan", "Rekanan", "id_rekanan", "nm_rekanan", "alamat", rekanan_body, rekanan_body},
    {"/api/gtk", "Gtk", "id", "nip", "jabatan", gtk_body, gtk_body},
    {"/api/profilesekolah", "ProfileSekolah", "id", "npsn", "nm_sekolah", profile_body,
     profile_body},
};

// What the client knows of a record it created.
enum class State {
    Live,        // the create was answered with success (and no delete yet)
    Deleted,     // a delete was answered with success
    NotCreated,  // the create was answered with a database error: nothing may be stored
    Unknown,     // some request about it got no valid answer; not checked afterwards
};

struct Record {
    // Points into kTables and is compared by address.
    const TableResource* res;
    // The id stays empty until a list has shown the record, since the create's answer is not read
    // for one. The value is the last one whose write was answered with success.
    std::string marker, id, value;
    State state = State::Live;
};

struct Line {
    // The marker is the header's marker plus the line's position, as in "T7-4/2", so a goods line
    // is unique across transactions and clients too.
    std::string marker, id;
    std::int64_t volume = 0;
    State state = State::Live;
};

struct Transaksi {
    // The bku is the last no_bku known to be stored. The final check compares it with the header's
    // row.
    std::string marker, id, bku;
    std::vector<Line> lines;
    State state = State::Live;
    // Lines answered as deleted drop out here, so the result is the number of rows the server
    // should list for this transaction.
    std::size_t live_lines() const {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.state == State::Live;
        return n;
    }
};

struct Upload {
    // The content holds a marker and acts as the upload's key, because the client does not learn
    // the name under which the server stores the file.
    std::string content, id;
    State state = State::Live;
};

struct User {
    std::string username, id;
    State state = State::Live;
};

// ---- counts ----------------------------------------------------------------------------------

struct Tally {
    // The writes and the one-shot requests are also counted in requests, so the three figures must
    // not be added up.
    std::uint64_t requests = 0, writes = 0, one_shot = 0;
    std::map<int, std::uint64_t> by_status;       // 0: no answer
    std::map<std::string, std::uint64_t> errors;  // route and database error text under load
    std::uint64_t expected_refusals = 0;          // foreign-key refusals the client asked for
    std::uint64_t fault_count = 0;
    std::vector<std::string> faults;  // the first few, described

    // Called after the threads have been joined, so the counters need no lock. A client describes
    // at most 20 faults, but its fault_count goes on, which is why the two are merged separately.
    void merge(const Tally& o) {
        requests += o.requests;
        writes += o.writes;
        one_shot += o.one_shot;
        expected_refusals += o.expected_refusals;
        fault_count += o.fault_count;
        for (const auto& [k, v] : o.by_status) by_status[k] += v;
        for (const auto& [k, v] : o.errors) errors[k] += v;
        faults.insert(faults.end(), o.faults.begin(), o.faults.end());
    }
};

// How an answer turned out for the client's bookkeeping.
enum class Outcome { Ok, LoadError, Fault };

struct Answer {
    // Starts as Fault, so a path through call() that does not explicitly accept the answer leaves
    // it a fault.
    Outcome outcome = Outcome::Fault;
    bj::value json;  // for Ok
    // Gives null only when the answer is no object or lacks the key. An answer with "data":null
    // gives a pointer to a JSON null, so testing the pointer asks whether the key is there, not
    // whether it holds anything. The pointer is good only as long as this Answer.
    const bj::value* data() const {
        return json.is_object() ? json.as_object().if_contains("data") : nullptr;
    }
    std::string message() const {
        const auto* m = json.is_object() ? json.as_object().if_contains("message") : nullptr;
        return m && m->is_string() ? std::string(m->as_string()) : std::string();
    }
};

// Makes answers comparable with the strings the client remembers: the number 3 becomes "3", a
// string loses its quotes, a JSON null becomes "null", and a missing key or a value that is no
// object becomes the empty string.
std::string field(const bj::value& v, const char* key) {
    const auto* f = v.is_object() ? v.as_object().if_contains(key) : nullptr;
    if (!f) return {};
    if (f->is_string()) return std::string(f->as_string());
    return bj::serialize(*f);
}

struct Base {
    // The period and the vendor are created once before the clients start, and their transactions
    // refer to them. Clients only read this struct, so it is shared without a lock.
    std::string periode, rekanan;
    const char* rekening = "1";
    fs::path uploads;
};

class LoadClient {
  public:
    // The base is kept as a reference and must outlive the client. The random generator is seeded
    // afresh for each client, so two runs do not send the same sequence of requests.
    LoadClient(int number, std::uint16_t port, std::string token, const Base& base)
        : number_(number),
          port_(port),
          auth_{{"Authorization", "Bearer " + std::move(token)}},
          base_(base),
          keep_(port, kAnswerTimeoutMs),
          rng_(std::random_device{}() ^ static_cast<unsigned>(number)) {}

    // The dice give 45 % table steps, 25 % transactions, 22 % reads, 6 % uploads and 2 % users.
    // The deadline is looked at only between steps: a step under way is finished with its answers,
    // so the client's records stay in line with the server, and the run may end somewhat late.
    void run(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            const auto dice = pick(100);
            if (dice < 45)
                table_step(kTables[pick(kTables.size())]);
            else if (dice < 70)
                transaksi_step();
            else if (dice < 92)
                read_step();
            else if (dice < 98)
                upload_step();
            else
                user_step();
        }
    }

    // These members are written by the client's own thread and read by the test after the join, so
    // they need no lock.
    Tally tally;
    std::vector<Record> records;
    std::vector<Transaksi> transaksi;
    std::vector<Upload> uploads;
    std::vector<User> users;

  private:
    // Gives a number from 0 to n - 1. n must be at least 1: with 0 the unsigned n - 1 wraps round
    // and the result would be useless as an index, so callers handle an empty list first.
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    // Client 7's twelfth use of the counter gives "R7-12" for kind "R". The counter is shared by
    // the kinds and by the values written later, so it never repeats a number within a client.
    std::string marker(const char* kind) {
        return std::string(kind) + std::to_string(number_) + "-" + std::to_string(++made_);
    }

    // One request, over the kept connection or, now and then, over one of its own.
    HttpResponse send(const std::string& method, const std::string& target,
                      const std::string& body = {},
                      const std::string& content_type = "application/json") {
        // Starts from a copy, so the content type of this request does not stay in auth_ for the
        // next one.
        Headers h = auth_;
        if (!body.empty()) h.emplace_back("Content-Type", content_type);
        ++tally.requests;
        if (method != "GET") ++tally.writes;
        HttpResponse r;
        const auto start = Clock::now();
        // About one request in four goes over a connection of its own, which mixes new connections
        // with the long-lived ones. The clock already runs when the one-shot client is built, so
        // its set-up counts towards last_seconds_.
        if (pick(4) == 0) {
            ++tally.one_shot;
            HttpClient once(port_, kAnswerTimeoutMs);
            r = once.request(method, target, body, h, true);
        } else {
            r = keep_.request(method, target, body, h);
        }
        ++tally.by_status[r.status];
        // Kept in a member because call() needs it afterwards, to tell a refusal after the busy
        // wait from one that came at once.
        last_seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        return r;
    }

    void fault(const std::string& method, const std::string& target, const HttpResponse& r,
               const std::string& why) {
        // The count goes on after the text stops: the 20th fault is still described, the 21st only
        // counted. This keeps a broken server from flooding the report while the test still fails
        // with the true number.
        if (++tally.fault_count > 20) return;
        tally.faults.push_back(method + " " + target + ": " + why + " (HTTP " +
                               std::to_string(r.status) + ", " + r.failure + ") " +
                               r.body.substr(0, 300));
    }

    // Sends the request and sorts its answer: JSON with HTTP 200, a database error that the
    // load may cause, or anything else (a fault). `prefix` is what a handler puts before a
    // database error text; `refusal` a 500 text the client provoked on purpose.
    Answer call(const std::string& method, const std::string& target, const std::string& body = {},
                const std::string& prefix = {}, bool envelope_500 = false,
                const std::string& refusal = {},
                const std::string& content_type = "application/json") {
        // The outcome decides the caller's bookkeeping. LoadError means the request is taken to
        // have changed nothing, so the record keeps its state; Fault means that what the server
        // did is not known.
        auto r = send(method, target, body, content_type);
        Answer a;
        // Most routes put their own status into the JSON body, so a missing or newly created
        // record also arrives here as HTTP 200. Whether the answer says the right thing is left to
        // expect().
        if (r.status == 200) {
            boost::system::error_code ec;
            // The form with an error code does not throw on a malformed body, so a bad answer
            // becomes a fault of this client instead of ending its thread with an exception.
            a.json = bj::parse(r.body, ec);
            if (ec || r.header("Content-Type") != "application/json")
                fault(method, target, r, "not JSON");
            else
                a.outcome = Outcome::Ok;
            return a;
        }
        if (r.status == 500) {
            if (envelope_500 && r.header("Content-Type") == "application/json" &&
                r.body ==
                    R"({"message":"Terjadi kesalahan pada database","status":500,"data":null})") {
                // The envelope hides the database's text, so its cause cannot be looked at. It is
                // accepted only where the caller says that the route answers this way, and is
                // counted under a name of its own.
                ++tally.errors["(envelope) Terjadi kesalahan pada database"];
                a.outcome = Outcome::LoadError;
                return a;
            }
            if (r.header("Content-Type") == transaksi::kTextType) {
                // Compared only when the caller expects a refusal. Without one the same text falls
                // through to the checks below and ends as a fault.
                if (!refusal.empty() && r.body == refusal) {
                    ++tally.expected_refusals;
                    a.outcome = Outcome::LoadError;  // nothing changed, as for a busy database
                    return a;
                }
                // The prefix is tested first because substr throws when it starts past the end of
                // a shorter body. An empty prefix matches any body, so routes without one go
                // through the same test.
                if (r.body.starts_with(prefix) && is_load_error(r.body.substr(prefix.size()))) {
                    char waited[32];
                    std::snprintf(waited, sizeof waited, " (after %.1f s)", last_seconds_);
                    // The rounded waiting time is part of the key, so refusals after 5.0 s and
                    // after 5.1 s are counted as separate entries of the final report.
                    ++tally.errors[method + " " + route_of(target) + ": " + r.body + waited];
                    a.outcome = Outcome::LoadError;
                    // SQLite gives up on a lock at once only where waiting could deadlock
                    // (a read transaction that wants to write); the server has none.
                    if (r.body.find(") database is locked") != std::string::npos &&
                        last_seconds_ < 4.5)
                        fault(method, target, r, "refused for a lock without the busy wait");
                    return a;
                }
            }
        }
        fault(method, target, r, r.status == 0 ? "no answer" : "unexpected answer");
        return a;
    }

    // Checks the envelope's message and status; a mismatch is a fault.
    bool expect(const Answer& a, const std::string& method, const std::string& target,
                const std::string& message, int status) {
        // Returns false without a word for a LoadError or a Fault, since call() has already
        // counted those. Callers can therefore use the result simply as "the server confirmed it".
        if (a.outcome != Outcome::Ok) return false;
        // This is the status inside the body, not the HTTP one: an answered create has HTTP 200
        // with 201 here, and a record that is gone has HTTP 200 with 404 here.
        const auto* s = a.json.is_object() ? a.json.as_object().if_contains("status") : nullptr;
        if (a.message() == message && s && s->is_int64() && s->as_int64() == status && a.data())
            return true;
        // The HTTP response is no longer at hand here, so one is rebuilt from the parsed JSON to
        // let the fault show what was received.
        HttpResponse shown;
        shown.status = 200;
        shown.body = bj::serialize(a.json);
        fault(method, target, shown, "expected " + message + " " + std::to_string(status));
        return false;
    }

    // The id of the record whose `key` holds `value`, from a list answer; empty when the list
    // failed under load. A list that succeeds without it is a fault: its create was answered.
    std::string find_in_list(const std::string& path, const char* key, const std::string& value,
                             const char* id_key) {
        // No other client changes a record with this marker, so changes made elsewhere at the same
        // time cannot explain its absence.
        auto a = call("GET", path);
        if (a.outcome != Outcome::Ok) return {};
        const auto* data = a.data();
        if (data && data->is_array()) {
            for (const auto& rec : data->as_array())
                if (field(rec, key) == value) return field(rec, id_key);
        }
        // The caller's id stays empty after this, and its next step on the record asks the list
        // again.
        HttpResponse shown;
        shown.status = 200;
        fault("GET", path, shown, "an answered create of " + value + " is not listed");
        return {};
    }

    // ---- the five table resources ----------------------------------------------------------

    void table_step(const TableResource& res) {
        // The pointers lead into records and would be invalid once it grows. That is why the step
        // returns right after a create and does not go on with this list.
        std::vector<Record*> live;
        for (auto& r : records)
            if (r.res == &res && r.state == State::Live) live.push_back(&r);
        if (live.empty() || (live.size() < kLiveRecords && pick(3) == 0)) {
            create_record(res);
            return;
        }
        Record& rec = *live[pick(live.size())];
        // The create was answered, but the list that should have given the id was not. This step
        // is spent on learning the id, because the requests below need it in their path.
        if (rec.id.empty()) {
            rec.id = find_in_list(res.path, res.marker_col, rec.marker, res.id_col);
            return;
        }
        const std::string item = std::string(res.path) + "/" + rec.id;
        // Of eight equal chances two read the record, three change it, two delete it and one lists
        // the whole resource.
        switch (pick(8)) {
            case 0:
            case 1: {
                auto a = call("GET", item);
                // The order matters: only when expect() holds is data() certain not to be null,
                // and only then may it be dereferenced. The comparison requires the record's last
                // answered write to be visible, even if that write went over another connection.
                if (expect(a, "GET", item, "Success", 200) &&
                    (field(*a.data(), res.marker_col) != rec.marker ||
                     field(*a.data(), res.value_col) != rec.value)) {
                    fault("GET", item, {}, "stale record " + bj::serialize(*a.data()));
                }
                break;
            }
            case 2:
            case 3:
            case 4: {
                // The counter makes each value new to this client, so a read that shows an earlier
                // one is recognised as stale.
                std::string value = "v" + std::to_string(++made_);
                auto a = call("PUT", item, res.update(rec.marker, value));
                // After a fault the change may or may not be stored, so neither value could be
                // demanded later. After a LoadError the old value is kept and is still expected in
                // the file.
                if (a.outcome == Outcome::Fault) rec.state = State::Unknown;
                if (expect(a, "PUT", item, "Success", 200)) rec.value = value;
                break;
            }
            case 5:
            case 6: {
                auto a = call("DELETE", item);
                if (a.outcome == Outcome::Fault) rec.state = State::Unknown;
                if (!expect(a, "DELETE", item, "Success", 200)) break;
                // Set before the two follow-up requests, whose results do not alter it: the delete
                // was confirmed, and the final check will insist on it. If a follow-up is refused
                // as busy, expect() is silent and nothing is held against the server.
                rec.state = State::Deleted;
                if (pick(3) == 0) {
                    // Gone for every later request.
                    expect(call("DELETE", item), "DELETE", item, "Data tidak ditemukan", 404);
                    expect(call("GET", item), "GET", item, "Data tidak ditemukan", 404);
                }
                break;
            }
            default:
                // Only the form of the answer is checked. The list also holds other clients'
                // records, which may change at any moment.
                call("GET", res.path);
        }
    }

    void create_record(const TableResource& res) {
        // Starts with "v0", a value no later change can write, since the counter is raised before
        // use and begins at 1.
        Record rec{&res, marker("R"), {}, "v0"};
        auto a = call("POST", res.path, res.create(rec.marker, rec.value), {},
                      res.create_fails_in_envelope);
        if (a.outcome == Outcome::LoadError) rec.state = State::NotCreated;
        if (a.outcome == Outcome::Fault) rec.state = State::Unknown;
        if (a.outcome == Outcome::Ok) {
            // Without the id from the list the record is still Live, and table_step looks for it
            // later. An answer with the wrong message or status leaves it Unknown, as it proves
            // neither success nor failure.
            if (expect(a, "POST", res.path, "Success", 201))
                rec.id = find_in_list(res.path, res.marker_col, rec.marker, res.id_col);
            else
                rec.state = State::Unknown;
        }
        // Failed creates are stored as well, so that the final check can make sure none of them
        // left a row behind.
        records.push_back(std::move(rec));
    }

    // ---- transactions and their goods lines ------------------------------------------------

    transaksi::Header header_of(const Transaksi& t) const {
        // The marker becomes the header's no_nota, the column by which the transaction is found
        // again in lists and in the file.
        transaksi::Header h;
        h.no_nota = t.marker;
        h.id_periode = base_.periode;
        h.id_rekanan = base_.rekanan;
        h.id_rekening = base_.rekening;
        return h;
    }

    void create_transaksi() {
        Transaksi t;
        t.marker = marker("T");
        t.bku = "BKU-" + t.marker;
        std::vector<transaksi::Line> lines;
        // One to three lines with volumes 1, 2 and 3, each remembered with the same text and
        // volume that are sent.
        for (std::size_t k = 1, n = 1 + pick(3); k <= n; ++k) {
            lines.push_back(
                {t.marker + "/" + std::to_string(k), static_cast<std::int64_t>(k), 1000});
            t.lines.push_back({lines.back().uraian, {}, lines.back().volume});
        }
        auto a = call("POST", "/api/transaksibarang", transaksi::create_body(header_of(t), lines));
        if (a.outcome == Outcome::LoadError) t.state = State::NotCreated;
        if (a.outcome == Outcome::Fault) t.state = State::Unknown;
        if (a.outcome == Outcome::Ok && !expect(a, "POST", "/api/transaksibarang", "Success", 201))
            t.state = State::Unknown;
        // Header and lines travel in one request and so share its fate. After a refused create the
        // final check therefore expects neither the header nor a single line of it.
        for (auto& l : t.lines) l.state = t.state;
        transaksi.push_back(std::move(t));
        // Works on the stored element, because t has been moved from and ids written to it would
        // be lost.
        if (transaksi.back().state == State::Live) find_transaksi(transaksi.back());
    }

    // Learns the ids of the header and of its lines.
    void find_transaksi(Transaksi& t) {
        // Can be resumed: a header id found earlier is kept, so if only the second request was
        // refused, the next call goes straight to the lines.
        if (t.id.empty())
            t.id =
                find_in_list("/api/transaksibarang", "no_nota_pesanan", t.marker, "id_transaksi");
        if (t.id.empty()) return;
        const std::string target = "/api/barangtransaksi/" + t.id;
        auto a = call("GET", target);
        if (a.outcome != Outcome::Ok) return;
        const auto* data = a.data();
        std::size_t listed = 0;
        if (data && data->is_array()) {
            for (const auto& rec : data->as_array()) {
                ++listed;
                for (auto& l : t.lines)
                    if (l.marker == field(rec, "uraian_barang")) l.id = field(rec, "id_barang");
            }
        }
        // An answer whose data is no array counts as zero lines, which is right only for a header
        // without live ones. Too many rows mean that an answered delete did not last, too few that
        // an answered line is gone.
        if (listed != t.live_lines())
            fault("GET", target, {},
                  "lines " + std::to_string(listed) + " of " + std::to_string(t.live_lines()));
    }

    void transaksi_step() {
        std::vector<Transaksi*> live;
        for (auto& t : transaksi)
            if (t.state == State::Live) live.push_back(&t);
        if (live.empty() || (live.size() < kLiveRecords && pick(3) == 0)) {
            create_transaksi();
            return;
        }
        Transaksi& t = *live[pick(live.size())];
        bool lines_known = true;
        // Only live lines need an id, as deleted ones are not requested again. One live line
        // without its id is enough to spend this step on find_transaksi.
        for (const auto& l : t.lines) lines_known &= l.state != State::Live || !l.id.empty();
        if (t.id.empty() || !lines_known) {
            find_transaksi(t);
            return;
        }
        std::vector<Line*> lines;
        for (auto& l : t.lines)
            if (l.state == State::Live) lines.push_back(&l);
        const std::string header = "/api/transaksibarang/" + t.id;
        // Of eight equal chances one reads the detail, one changes the header, two read or change
        // a line, one deletes a line, one tries to delete the header alone and two delete the
        // transaction with its lines.
        switch (pick(8)) {
            case 0: {
                const std::string target = "/api/transaksi/" + t.id;
                auto a = call("GET", target);
                // A header whose lines have all been deleted still exists, but the detail route
                // answers for it as if it were not found.
                if (lines.empty()) {
                    expect(a, "GET", target, "Transaksi tidak ditemukan", 404);
                } else if (expect(a, "GET", target, "Success", 200)) {
                    const auto* barang = a.data()->is_object()
                                             ? a.data()->as_object().if_contains("barang")
                                             : nullptr;
                    if (!barang || !barang->is_array() || barang->as_array().size() != lines.size())
                        fault("GET", target, {},
                              "detail without its " + std::to_string(lines.size()) + " lines");
                }
                break;
            }
            case 1: {
                std::string bku = "BKU-" + std::to_string(++made_);
                bj::object body = transaksi::header_object(header_of(t));
                // Replaces or adds this one field; the rest of the header is sent as before, so a
                // later list still finds it under its marker.
                body["no_bku"] = bku;
                auto a = call("PUT", header, bj::serialize(body));
                if (a.outcome == Outcome::Fault) t.state = State::Unknown;
                if (expect(a, "PUT", header, "Success", 200)) t.bku = bku;
                break;
            }
            case 2:
            case 3: {
                // With no live line there is nothing to pick from, and the step ends without a
                // request.
                if (lines.empty()) break;
                Line& l = *lines[pick(lines.size())];
                const std::string item = "/api/barang/" + l.id;
                // Half of these steps read the line and expect the last answered volume, the other
                // half write a new volume from 1 to 9.
                if (pick(2) == 0) {
                    auto a = call("GET", item);
                    if (expect(a, "GET", item, "Success", 200) &&
                        field(*a.data(), "volume") != std::to_string(l.volume))
                        fault("GET", item, {}, "stale line " + bj::serialize(*a.data()));
                    break;
                }
                std::int64_t volume = static_cast<std::int64_t>(1 + pick(9));
                // The body repeats the line's marker and its header's id. Both are checked in the
                // file afterwards, so the change must not rename the line or move it to another
                // transaction.
                bj::object body{{"uraian_barang", l.marker}, {"spesifikasi", "s"},
                                {"volume", volume},          {"satuan", "buah"},
                                {"harga_satuan", 1000},      {"id_transaksi", t.id}};
                auto a = call("PUT", item, bj::serialize(body));
                if (a.outcome == Outcome::Fault) l.state = State::Unknown;
                if (expect(a, "PUT", item, "Success", 200)) l.volume = volume;
                break;
            }
            case 4: {
                if (lines.empty()) break;
                Line& l = *lines[pick(lines.size())];
                const std::string item = "/api/barang/" + l.id;
                auto a = call("DELETE", item);
                if (a.outcome == Outcome::Fault) l.state = State::Unknown;
                if (expect(a, "DELETE", item, "Success", 200)) l.state = State::Deleted;
                break;
            }
            case 5: {
                // The header alone: refused while lines refer to it.
                auto a = call("DELETE", header, {}, {}, false,
                              lines.empty() ? std::string() : transaksi::kForeignKeyText);
                if (a.outcome == Outcome::Fault) t.state = State::Unknown;
                if (a.outcome == Outcome::Ok && !lines.empty()) {
                    fault("DELETE", header, {}, "a header with lines was deleted");
                    t.state = State::Unknown;
                }
                // Reached without live lines only. With lines, the expected refusal comes back as
                // LoadError and the header simply stays Live.
                if (lines.empty() && expect(a, "DELETE", header, "Success", 200))
                    t.state = State::Deleted;
                break;
            }
            case 6:
            case 7: {
                const std::string target = "/api/deletetransaksi/" + t.id;
                auto a = call("DELETE", target);
                if (a.outcome == Outcome::Fault) t.state = State::Unknown;
                if (expect(a, "DELETE", target, "Transaksi berhasil dihapus", 200)) {
                    t.state = State::Deleted;
                    // This route takes the lines along with the header, so the final check must
                    // find neither. Lines in another state keep it: an Unknown one remains
                    // unchecked.
                    for (auto& l : t.lines)
                        if (l.state == State::Live) l.state = State::Deleted;
                }
                break;
            }
        }
    }

    // ---- reads of lists and reports ---------------------------------------------------------

    void read_step() {
        // Other clients create and delete all the time, so a list or report may be empty or full
        // at this moment. Any of the three messages is accepted, and the contents are not judged.
        static const std::set<std::string> kMessages = {"Success", "Data kosong",
                                                        "Data tidak ditemukan"};
        // Built anew for each step because its last entry is drawn at random from the table
        // resources; that slot has the same chance as each of the other seven.
        const std::vector<std::string> targets = {
            "/api/viewtransaksi",
            "/api/viewtransaksi/" + base_.periode,
            "/api/viewtransaksibarang",
            "/api/viewtransaksibarang/" + base_.periode,
            "/api/barang",
            "/api/transaksibarang",
            "/api/kopsekolah",
            kTables[pick(kTables.size())].path,
        };
        const std::string& target = targets[pick(targets.size())];
        auto a = call("GET", target);
        if (a.outcome == Outcome::Ok && !kMessages.count(a.message()))
            fault("GET", target, {}, "message " + a.message());
    }

    // ---- letterheads: the stored file's content tells them apart ----------------------------

    std::string find_upload(const std::string& content) {
        // Opens the files named by the list directly in the server's upload directory, so server
        // and test must share a file system. A file that cannot be opened reads as empty and does
        // not match, as an upload's content starts with "image ". That covers files which another
        // client deletes between the list and the read.
        auto a = call("GET", "/api/kopsekolah");
        if (a.outcome != Outcome::Ok || !a.data() || !a.data()->is_array()) return {};
        for (const auto& rec : a.data()->as_array()) {
            std::ifstream in(base_.uploads / field(rec, "nm_file"), std::ios::binary);
            std::string stored{std::istreambuf_iterator<char>(in), {}};
            if (stored == content) return field(rec, "id");
        }
        fault("GET", "/api/kopsekolah", {}, "an answered upload is not listed");
        return {};
    }

    void upload_step() {
        std::vector<Upload*> live;
        for (auto& u : uploads)
            if (u.state == State::Live) live.push_back(&u);
        // With fewer than two live uploads a coin decides on a new one; otherwise the step goes on
        // to an existing upload, if there is one.
        if (live.size() < 2 && pick(2) == 0) {
            Upload u;
            u.content = "image " + marker("K");
            // In a multipart body two dashes stand before the boundary, two more close the last
            // one, and an empty line separates a part's headers from its content. The line break
            // before the closing boundary belongs to the boundary and not to the file, so the
            // stored file should equal the content exactly.
            std::string form = std::string("--") + kBoundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"kop.png\"\r\nContent-Type: image/png\r\n\r\n" +
                               u.content + "\r\n--" + kBoundary + "--\r\n";
            auto a = call("POST", "/api/kopsekolah", form, {}, false, {},
                          std::string("multipart/form-data; boundary=") + kBoundary);
            if (a.outcome == Outcome::LoadError) u.state = State::NotCreated;
            if (a.outcome == Outcome::Fault ||
                (a.outcome == Outcome::Ok && !expect(a, "POST", "/api/kopsekolah", "Success", 201)))
                u.state = State::Unknown;
            if (u.state == State::Live) u.id = find_upload(u.content);
            uploads.push_back(std::move(u));
            return;
        }
        // Needed before pick(), which cannot draw from an empty list; this happens when there is
        // no upload and the coin was against a create.
        if (live.empty()) return;
        Upload& u = *live[pick(live.size())];
        if (u.id.empty()) {
            u.id = find_upload(u.content);
            return;
        }
        const std::string item = "/api/kopsekolah/" + u.id;
        if (pick(2) == 0) {
            expect(call("GET", item), "GET", item, "Success", 200);
            return;
        }
        auto a = call("DELETE", item);
        if (a.outcome == Outcome::Fault) u.state = State::Unknown;
        if (expect(a, "DELETE", item, "Success", 200)) u.state = State::Deleted;
    }

    // ---- user accounts: bcrypt at cost 12 per create, so only one per client --------------

    void user_step() {
        // A failed create is also put into users, so a client attempts at most one create in a run
        // and only lists after that.
        if (!users.empty() || pick(2) == 0) {
            // The list is a bare JSON array without the envelope of the other routes, so expect()
            // cannot be used. This handler also puts its own text before a database error, which
            // has to be named here for call() to recognise a busy database.
            auto a = call("GET", "/api/users", {}, "Database error: ");
            if (a.outcome == Outcome::Ok && !a.json.is_array())
                fault("GET", "/api/users", {}, "not an array");
            return;
        }
        User u;
        u.username = marker("U");
        auto a = call("POST", "/api/users",
                      bj::serialize(bj::object{{"id", ""},
                                               {"username", u.username},
                                               {"password", "secret"},
                                               {"level", "staff"},
                                               {"nama", "n"}}),
                      "Failed to insert user: ");
        if (a.outcome == Outcome::LoadError) u.state = State::NotCreated;
        if (a.outcome == Outcome::Fault) u.state = State::Unknown;
        if (a.outcome == Outcome::Ok) {
            // The answer is the user itself and brings the id along, so no list is needed. Another
            // username or an id that is not 36 characters long is a fault.
            u.id = field(a.json, "id");
            if (field(a.json, "username") != u.username || u.id.size() != 36) {
                fault("POST", "/api/users", {}, "answer " + bj::serialize(a.json));
                u.state = State::Unknown;
            }
        }
        users.push_back(std::move(u));
    }

    int number_;
    std::uint16_t port_;
    Headers auth_;
    const Base& base_;
    HttpClient keep_;
    std::mt19937_64 rng_;
    // Goes into markers and into written values alike and is raised before each use.
    std::uint64_t made_ = 0;
    double last_seconds_ = 0;  // how long the last request took
};

// ---- the check of the database file afterwards ----------------------------------------------

// Rows of `sql` keyed by their first column: the other columns.
std::map<std::string, std::vector<std::string>> by_key(const std::string& db,
                                                       const std::string& sql) {
    // The rows "R1-2, 9, v5" and "R1-3, 10, v0" become R1-2 -> {9, v5} and R1-3 -> {10, v0}. A key
    // that comes twice fails the test, since a create stored two times would otherwise go
    // unnoticed; the row read first is kept.
    std::map<std::string, std::vector<std::string>> out;
    for (auto& row : query_sql(db, sql)) {
        std::string key = row.at(0);
        row.erase(row.begin());
        EXPECT_TRUE(out.emplace(key, std::move(row)).second) << "twice: " << key << " in " << sql;
    }
    return out;
}

// Stands for a column whose value the client cannot know. It is used for a goods line's
// id_transaksi when the header's id was never learned.
const std::string kAny = "\x01any";

struct Checked {
    std::uint64_t present = 0, absent = 0;
};

// A record the client saw created (and not deleted) is stored once under its id with its last
// written value; one it saw deleted, or whose create failed, is not stored.
void check_record(const std::map<std::string, std::vector<std::string>>& rows,
                  const std::string& what, const std::string& marker, const std::string& id,
                  State state, const std::vector<std::string>& expected, Checked& counts) {
    // A row is laid out as the id followed by the columns in expected, in the same order as in the
    // caller's SELECT. Rows are looked up by marker, so a record whose id was never learned can
    // still be checked.
    auto it = rows.find(marker);
    switch (state) {
        case State::Live:
            ++counts.present;
            if (it == rows.end()) {
                ADD_FAILURE() << what << " " << marker << ": answered create is missing";
                return;
            }
            // The id is empty when no list succeeded after the create; the row must exist even
            // then, only its id cannot be compared.
            if (!id.empty()) {
                EXPECT_EQ(it->second.at(0), id) << what << " " << marker;
            }
            EXPECT_EQ(it->second.size(), expected.size() + 1) << what;
            // The second condition keeps the loop inside a row that is shorter than expected, a
            // mismatch already reported by the line above.
            for (std::size_t i = 0; i < expected.size() && i + 1 < it->second.size(); ++i) {
                if (expected[i] != kAny) {
                    EXPECT_EQ(it->second[i + 1], expected[i])
                        << what << " " << marker << ": not the last answered change";
                }
            }
            return;
        case State::Deleted:
        case State::NotCreated:
            ++counts.absent;
            // Neither an answered delete nor a refused create may leave a row. The second case is
            // what justifies treating a LoadError as "nothing changed" throughout the client.
            EXPECT_EQ(it, rows.end()) << what << " " << marker
                                      << (state == State::Deleted ? ": answered delete is undone"
                                                                  : ": failed create was stored");
            return;
        case State::Unknown:
            return;
    }
}

// The load runs first, then the server is stopped, and only then are the clients' records compared
// with the file. A fault during the load does not skip the comparison, so one run reports both.
TEST(Load, ConcurrentClientsOnEveryResourceGetTrueAnswers) {
    const int seconds = load_seconds();
    TestServer srv;
    ASSERT_TRUE(srv.running()) << srv.stderr_text();

    Base base;
    // Made before any client starts, because the transactions refer to both rows by foreign key.
    // No client deletes them, as a client deletes only what it created itself.
    base.periode = transaksi::create_periode(srv, "load-base");
    base.rekanan = transaksi::create_rekanan(srv, "load-base");
    base.uploads = srv.dir() / "public/dist/uploads/kop_sekolah";
    const std::string token = srv.token();

    std::vector<std::unique_ptr<LoadClient>> clients;
    // The vector is complete before the first thread starts. The threads refer to its elements, so
    // it must not grow while they run.
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<LoadClient>(i, srv.port(), token, base));
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (auto& c : clients) threads.emplace_back([&c, deadline] { c->run(deadline); });
    // From here on the clients' tallies and records can be read without a lock.
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    // Asked before the stop, so a server that crashed under load is told apart from one that ended
    // when asked to.
    EXPECT_TRUE(srv.running()) << srv.stderr_text();
    // Must come before the queries below, so that the file is examined when the server has
    // finished its work on it.
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();

    Tally tally;
    for (auto& c : clients) tally.merge(c->tally);
    for (const auto& f : tally.faults) ADD_FAILURE() << f;
    // The descriptions are capped for each client, this number is not, so it shows how many faults
    // there really were.
    EXPECT_EQ(tally.fault_count, 0u);

    // The file is whole, and every answer is in it.
    const std::string db = srv.db_path();
    // SQLite answers with the single row "ok" for a sound file and otherwise with a row for each
    // problem.
    EXPECT_EQ(query_sql(db, "PRAGMA integrity_check"),
              (std::vector<std::vector<std::string>>{{"ok"}}));
    // Gives one row per broken reference, so no row means that no goods line has lost its header,
    // for example through a delete that ran beside other writes.
    EXPECT_TRUE(query_sql(db, "PRAGMA foreign_key_check").empty());

    Checked counts;
    for (const auto& res : kTables) {
        // One query per table, reused for the records of all clients. The columns come in the
        // order that by_key and check_record expect: marker, id, value.
        auto rows = by_key(db, std::string("SELECT ") + res.marker_col + ", " + res.id_col + ", " +
                                   res.value_col + " FROM " + res.table);
        for (auto& c : clients)
            for (const auto& r : c->records)
                if (r.res == &res)
                    check_record(rows, res.table, r.marker, r.id, r.state, {r.value}, counts);
    }
    auto headers = by_key(db, "SELECT no_nota_pesanan, id_transaksi, no_bku FROM TransaksiBarang");
    auto lines = by_key(db, "SELECT uraian_barang, id_barang, volume, id_transaksi FROM Barang");
    auto users = by_key(db, "SELECT username, id FROM User");
    for (auto& c : clients) {
        for (const auto& t : c->transaksi) {
            check_record(headers, "TransaksiBarang", t.marker, t.id, t.state, {t.bku}, counts);
            for (const auto& l : t.lines) {
                // If a request about the header went wrong, its lines may have gone with it. Their
                // own state can then no longer be relied on, and they are left unchecked.
                const State s = t.state == State::Unknown ? State::Unknown : l.state;
                // The header's id is compared too, which proves that the line still hangs on the
                // transaction it was created with.
                check_record(lines, "Barang", l.marker, l.id, s,
                             {std::to_string(l.volume), t.id.empty() ? kAny : t.id}, counts);
            }
        }
        // No further columns are expected for a user: the row must exist once under its username
        // with the id from the answer.
        for (const auto& u : c->users)
            check_record(users, "User", u.username, u.id, u.state, {}, counts);
    }
    // Letterheads: a stored row per live upload, found by its file's content.
    std::map<std::string, std::vector<std::string>> stored;
    for (const auto& [id, cols] : by_key(db, "SELECT id, nm_file FROM KopSekolah")) {
        std::ifstream in(base.uploads / cols.at(0), std::ios::binary);
        // Turned round so that the content is the key and the id the only column, which is the
        // form check_record reads. A live upload thus needs both its row and its file.
        stored[std::string(std::istreambuf_iterator<char>(in), {})] = {id};
    }
    for (auto& c : clients)
        for (const auto& u : c->uploads)
            check_record(stored, "KopSekolah", u.content, u.id, u.state, {}, counts);

    // Figures for the record.
    std::string statuses;
    for (const auto& [status, n] : tally.by_status) {
        if (!statuses.empty()) statuses += ", ";
        // Status 0 means that no answer came and is printed as "none".
        statuses +=
            (status ? std::to_string(status) : std::string("none")) + ": " + std::to_string(n);
        RecordProperty("status_" + std::to_string(status), static_cast<int>(n));
    }
    std::uint64_t load_errors = 0;
    for (const auto& [text, n] : tally.errors) {
        // Adds up the busy and time-out answers. Refusals the client asked for are counted
        // elsewhere and do not enter this sum.
        load_errors += n;
        std::printf("[load] 500 x%llu: %s\n", static_cast<unsigned long long>(n), text.c_str());
    }
    RecordProperty("seconds", static_cast<int>(elapsed));
    RecordProperty("clients", kClients);
    RecordProperty("requests", static_cast<int>(tally.requests));
    RecordProperty("writes", static_cast<int>(tally.writes));
    RecordProperty("one_shot_connections", static_cast<int>(tally.one_shot));
    RecordProperty("database_errors", static_cast<int>(load_errors));
    RecordProperty("faults", static_cast<int>(tally.fault_count));
    std::printf(
        "[load] %llu requests (%llu writes) in %.1f s by %d clients, %llu on one-shot "
        "connections: %s; busy/time-out 500s %llu, foreign-key refusals asked for %llu; "
        "records checked %llu present, %llu absent; faults %llu\n",
        static_cast<unsigned long long>(tally.requests),
        static_cast<unsigned long long>(tally.writes), elapsed, kClients,
        static_cast<unsigned long long>(tally.one_shot), statuses.c_str(),
        static_cast<unsigned long long>(load_errors),
        static_cast<unsigned long long>(tally.expected_refusals),
        static_cast<unsigned long long>(counts.present),
        static_cast<unsigned long long>(counts.absent),
        static_cast<unsigned long long>(tally.fault_count));
}

// An in-memory database (the URL gives the pool's connections one shared cache, whose table
// locks SQLite reports at once instead of waiting): 16 clients create vendors while 16 list
// them. Every answer is a success, and the list afterwards holds every vendor created.
TEST(Load, SharedCacheDatabaseAnswersEveryRequestWithSuccess) {
    TestServer::Options o;
    o.env["DATABASE_URL"] = "sqlite::memory:";
    TestServer srv(o);
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    const std::string token = srv.token();
    const Headers auth = {{"Authorization", "Bearer " + token}};
    const Headers json = {{"Authorization", "Bearer " + token},
                          {"Content-Type", "application/json"}};
    constexpr int kCreators = 16;
    constexpr int kListers = 16;
    constexpr int kEach = 40;
    const std::string created = R"({"message":"Success","status":201,"data":null})";
    // Holds the number of creators still at work and tells the listers when to stop, so lists run
    // beside creates for as long as there are any.
    std::atomic<int> creating{kCreators};
    std::mutex m;
    std::vector<std::string> wrong;
    auto note = [&](const std::string& what, const HttpResponse& r) {
        // The threads report here at the same time, so the lock guards both the size test and the
        // insertion.
        std::lock_guard lock(m);
        if (wrong.size() < 20)
            wrong.push_back(what + ": " + std::to_string(r.status) + " " + r.body + r.failure);
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < kCreators; ++c) {
        threads.emplace_back([&, c] {
            HttpClient client(srv.port(), kAnswerTimeoutMs);
            // A failed create is noted and the loop goes on, so the creator always reaches the
            // decrement below and the listers do not wait for it forever.
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "v" + std::to_string(c) + "-" + std::to_string(i);
                auto r = client.request("POST", "/api/rekanan", rekanan_body(name, "a"), json);
                if (r.status != 200 || r.body != created) note("create " + name, r);
            }
            --creating;
        });
    }
    std::atomic<int> lists{0};
    for (int l = 0; l < kListers; ++l) {
        threads.emplace_back([&] {
            HttpClient client(srv.port(), kAnswerTimeoutMs);
            while (creating > 0) {
                auto r = client.request("GET", "/api/rekanan", {}, auth);
                ++lists;
                // "Data kosong" is a proper answer too, since a list may come before the first
                // vendor is stored. No database error is tolerated here, unlike in the file-based
                // tests.
                if (r.status != 200 || !(r.body.starts_with(R"({"message":"Success")") ||
                                         r.body.starts_with(R"({"message":"Data kosong")")))
                    note("list", r);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& w : wrong) ADD_FAILURE() << w;

    // Read through the server and before its stop, because an in-memory database ends with the
    // process that holds it.
    auto listed = srv.api("GET", "/api/rekanan");
    ASSERT_EQ(listed.status, 200);
    std::set<std::string> names;
    const bj::value list = bj::parse(listed.body);
    for (const auto& v : list.at("data").as_array())
        names.insert(std::string(v.at("nm_rekanan").as_string()));
    std::set<std::string> expected;
    for (int c = 0; c < kCreators; ++c)
        for (int i = 0; i < kEach; ++i)
            expected.insert("v" + std::to_string(c) + "-" + std::to_string(i));
    // 16 creators with 40 vendors each make 640 names, from "v0-0" to "v15-39". Comparing the sets
    // shows a missing name as well as one nobody created.
    EXPECT_EQ(names, expected);
    std::printf("[load] shared cache: %d creates, %d lists\n", kCreators * kEach, lists.load());
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
}

// Another process's reader on a database file: read transactions of 50 ms, 10 ms apart, until
// `finish`. Gives the number of transactions that held the file's shared lock.
int read_in_transactions(const std::string& file, const std::atomic<bool>& finish) {
    sqlite3* db = nullptr;
    // Opened without the flag that creates a file, so a wrong path fails here and does not yield a
    // new empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
        // SQLite normally hands out a handle even when opening fails. It supplies the error text
        // above and still has to be closed.
        sqlite3_close(db);
        return 0;
    }
    // Lets the reader wait up to 5 s for the server's writer instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    int held = 0;
    while (!finish) {
        // A plain BEGIN takes no lock yet; the first read does. The transaction counts as held
        // only if both statements succeeded.
        if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM Rekanan", nullptr, nullptr, nullptr) ==
            SQLITE_OK)
            ++held;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Autocommit is off exactly while a transaction is open. That includes the case where
        // BEGIN worked and the SELECT did not, so no transaction is carried into the next round;
        // if BEGIN failed there is nothing to commit.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_close(db);
    return held;
}

// A database file opened with a shared cache, whose connections share one file lock, while a
// read transaction of someone else holds that lock: another process's reader the whole time, or
// the backup's own reader when CTRL+C comes in the middle of the load. 4 clients create vendors
// and 16 list the expense accounts. Every request is answered (a create may be refused as busy),
// every answered create is in the file, and CTRL+C ends the server with its one backup.
TEST(Load, SharedCacheFileAnswersUnderAnotherReaderAndStops) {
    struct Case {
        const char* name;
        const char* file;   // relative to the server's working directory
        const char* query;  // of DATABASE_URL
        bool outside_reader;
        bool stop_under_load;  // CTRL+C while the clients still send, else after they finished
        int seconds;           // of load before the stop
        int rounds;            // each on a fresh server: the stop's hang came now and then
    } cases[] = {
        {"another process reads", "data.db", "?mode=rwc&cache=shared", true, false, 20, 1},
        {"stop under load", "C:/Kelmora/database/kelmora.db", "?cache=shared", false, true, 3, 4},
    };
    // Well past three busy time-outs (5 s each), and short enough that a server that stopped
    // answering fails the test long before ctest's limit.
    constexpr int kTimeoutMs = 15000;
    constexpr int kCreators = 4;
    constexpr int kListers = 16;
    const std::string created = R"({"message":"Success","status":201,"data":null})";

    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
            TestServer::Options o;
            o.env["DATABASE_URL"] = std::string("sqlite://") + c.file + c.query;
            TestServer srv(o);
            ASSERT_TRUE(srv.running()) << srv.stderr_text();
            // On a POSIX system "C:" is an ordinary directory name, so this path too lies below
            // the server's working directory.
            const std::string db = (srv.dir() / c.file).string();
            const std::string token = srv.token();
            const Headers auth = {{"Authorization", "Bearer " + token}};
            const Headers json = {{"Authorization", "Bearer " + token},
                                  {"Content-Type", "application/json"}};

            // The three flags have separate jobs: finish ends the clients, signalled tells them
            // that a lost connection is now expected, and reader_finish ends the outside reader,
            // which has to outlast the server.
            std::atomic<bool> finish{false}, signalled{false}, reader_finish{false};
            std::mutex m;
            std::uint64_t requests = 0, busy = 0, unanswered = 0;
            double slowest = 0;
            std::set<std::string> stored, refused;
            std::vector<std::string> wrong;
            // One client's requests until `finish`; a request the server no longer answers
            // ends the client, and after CTRL+C that is the stop, not a fault.
            auto run_client = [&](int number, bool creator) {
                // Each client has its own connection and shares only the counters and sets, which
                // are guarded by the mutex.
                HttpClient client(srv.port(), kTimeoutMs);
                for (int i = 0; !finish; ++i) {
                    const std::string name = "v" + std::to_string(number) + "-" + std::to_string(i);
                    const auto start = Clock::now();
                    auto r = creator ? client.request("POST", "/api/rekanan",
                                                      rekanan_body(name, "a"), json)
                                     : client.request("GET", "/api/rekeningbelanja", {}, auth);
                    const double took = std::chrono::duration<double>(Clock::now() - start).count();
                    // Left out of the counts on purpose: a create cut off by the stop may or may
                    // not have been stored, so its name goes into neither set and is not checked
                    // in the file.
                    if (r.status == 0 && signalled) return;
                    // Taken after the answer has arrived. Holding it during the request would let
                    // only one client send at a time.
                    std::lock_guard lock(m);
                    ++requests;
                    slowest = std::max(slowest, took);
                    // A create may be refused as busy, because it has to write while a reader
                    // holds the file. A list only reads and has to succeed, so a 500 is wrong for
                    // it whatever its text says.
                    const bool ok = creator
                                        ? (r.status == 200 && r.body == created) ||
                                              (r.status == 500 && is_load_error(r.body))
                                        : r.status == 200 &&
                                              (r.body.starts_with(R"({"message":"Success")") ||
                                               r.body.starts_with(R"({"message":"Data kosong")"));
                    if (ok && creator) {
                        (r.status == 200 ? stored : refused).insert(name);
                        busy += r.status == 500;
                    } else if (!ok) {
                        unanswered += r.status == 0;
                        if (wrong.size() < 20)
                            wrong.push_back((creator ? "create " + name : "list") + ": " +
                                            std::to_string(r.status) + " " + r.body.substr(0, 200) +
                                            r.failure);
                        // No answer before the signal is recorded as wrong, and the client stops,
                        // so it does not wait out the 15 s time-out again and again.
                        if (r.status == 0) return;
                    }
                }
            };

            std::future<int> reader;
            if (c.outside_reader)
                reader = std::async(std::launch::async, read_in_transactions, db,
                                    std::cref(reader_finish));
            std::vector<std::thread> threads;
            // The numbers 0 to 3 create and 4 to 19 list. The number is part of the vendor's name,
            // so creators do not collide.
            for (int i = 0; i < kCreators + kListers; ++i)
                threads.emplace_back(run_client, i, i < kCreators);
            std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
            if (!c.stop_under_load) {
                // Here the clients finish before the signal, so for this case no request may go
                // unanswered.
                finish = true;
                for (auto& t : threads) t.join();
                EXPECT_TRUE(srv.running()) << srv.stderr_text();
            }
            // Set before the stop. The other way round, a client that lost its connection in
            // between would report the stop as a fault.
            signalled = true;
            // SIGKILL after 20 s: a server that CTRL+C no longer ends gives -1.
            const int exit_code = srv.stop();
            if (c.stop_under_load) {
                // Only now, so that the clients keep sending while the server shuts down. They end
                // here or have already ended at their first unanswered request.
                finish = true;
                for (auto& t : threads) t.join();
            }
            // The outside reader goes on until the server has ended, so the stop and its backup
            // also take place beside a foreign reader.
            reader_finish = true;
            // Waits for the reader's thread and takes its count. In the other case no future was
            // started, and get() must not be called on it.
            const int transactions = c.outside_reader ? reader.get() : 0;

            std::printf(
                "[load] %s, round %d: %llu requests (%zu creates stored, %llu busy), "
                "%llu unanswered, slowest answer %.1f s, %d outside read transactions, "
                "exit %d\n",
                c.name, round + 1, static_cast<unsigned long long>(requests), stored.size(),
                static_cast<unsigned long long>(busy), static_cast<unsigned long long>(unanswered),
                slowest, transactions, exit_code);
            for (const auto& w : wrong) ADD_FAILURE() << w;
            EXPECT_EQ(exit_code, 0) << srv.stderr_text();
            if (c.outside_reader) {
                // Zero would mean that the reader never held the lock and the case did not test
                // what it is meant to.
                EXPECT_GT(transactions, 0);
            }
            int backups = 0;
            // The directory is the same in both cases, although the first keeps its database
            // elsewhere. A second entry with this prefix would mean that the stop made its backup
            // twice.
            for (const auto& e : fs::directory_iterator(srv.dir() / "C:/Kelmora/database"))
                backups += e.path().filename().string().starts_with("backup_");
            EXPECT_EQ(backups, 1);
            if (exit_code != 0) continue;  // a killed server may leave a hot journal behind

            std::set<std::string> names;
            for (const auto& row : query_sql(db, "SELECT nm_rekanan FROM Rekanan"))
                names.insert(row.at(0));
            // The two loops hold the server to both kinds of answer: success means stored, busy
            // means not stored. Names in neither set got no usable answer and are not judged.
            for (const auto& name : stored)
                EXPECT_TRUE(names.count(name)) << "answered create " << name << " is missing";
            for (const auto& name : refused)
                EXPECT_FALSE(names.count(name)) << "refused create " << name << " was stored";
        }
    }
}

}  // namespace
}  // namespace kelmora::test
