/*
 * Gives a database test its surroundings: a directory deleted with its owner, a pool on a file,
 * helpers that run SQL through that pool and wait for the result, and threads that keep an
 * io_context going. DbSignals lets tests and jobs order themselves by named counts under one
 * mutex. A gate is one of those counts under a prefixed name.
 */
#pragma once
// Small fixtures for the database tests: a temporary directory, a pool on a file in it and an
// io_context run by a few threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/db_pool.hpp"

namespace kelmora::test {

class DbTempDir {
  public:
    DbTempDir() {
        std::random_device rd;
        // The process id and the random number keep parallel test processes from sharing a
        // directory.
        path_ = std::filesystem::temp_directory_path() /
                ("kelmora-db-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~DbTempDir() {
        // With an error_code, remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline db::DbPoolPtr open_file_pool(const std::string& file, db::PoolOptions options = {}) {
    // These two replace whatever the caller put in options; the other settings pass through.
    options.filename = file;
    options.create = true;
    auto pool = db::DbPool::open(std::move(options));
    if (!pool) ADD_FAILURE() << pool.error().text;
    // ADD_FAILURE records the failure but does not end the test, so a caller can get a null pool.
    return pool ? pool.value() : nullptr;
}

// Rows of a query as "a|b|c" lines (NULL as "NULL"), for compact comparisons.
inline std::vector<std::string> dump(db::DbPool& pool, std::string_view sql) {
    std::vector<std::string> out;
    auto rows = pool.run_blocking([&](db::Connection& c) { return c.fetch_set(sql); });
    if (!rows) {
        ADD_FAILURE() << rows.error().text;
        return out;
    }
    using Kind = db::ResultSet::Kind;
    for (std::size_t r = 0; r < rows->size(); ++r) {
        std::string line;
        for (std::size_t c = 0; c < rows->column_count(); ++c) {
            if (c != 0) line += '|';
            switch (rows->kind_at(r, c)) {
                case Kind::Text:
                    line += rows->text_at(r, c, "").value();
                    break;
                case Kind::Integer:
                    line += std::to_string(rows->int64_at(r, c, "").value());
                    break;
                case Kind::Null:
                    line += "NULL";
                    break;
                default:
                    // Other kinds show only as "?", so two rows may differ there and still compare
                    // equal.
                    line += "?";
            }
        }
        out.push_back(line);
    }
    return out;
}

inline std::optional<db::DbError> exec(db::DbPool& pool, std::string_view sql) {
    auto r = pool.run_blocking([&](db::Connection& c) { return c.execute(sql); });
    if (!r) return r.error();
    return std::nullopt;
}

// An io_context served by a few threads for the length of a test.
class DbIoThreads {
  public:
    explicit DbIoThreads(int n = 3) {
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { ctx_.run(); });
    }
    ~DbIoThreads() {
        // Without the stop, queued work could keep run() going and the joins waiting; the threads
        // must end before ctx_ is destroyed.
        guard_.reset();
        ctx_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context& ctx() { return ctx_; }

  private:
    boost::asio::io_context ctx_;
    // Keeps run() from returning while nothing is queued yet.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
        ctx_.get_executor()};
    std::vector<std::thread> threads_;
};

// Counts events and lets a test wait for a count; also a set of gates jobs can wait at.
class DbSignals {
  public:
    void bump(const std::string& name) {
        std::lock_guard lock(m_);
        ++counts_[name];
        // All waiters share one condition variable whatever name they wait for, so each must wake
        // and check.
        cv_.notify_all();
    }
    int count(const std::string& name) {
        std::lock_guard lock(m_);
        return counts_[name];
    }
    void wait_for(const std::string& name, int n) {
        std::unique_lock lock(m_);
        // A count already reached returns at once; there is no timeout.
        cv_.wait(lock, [&] { return counts_[name] >= n; });
    }
    void open(const std::string& gate) { bump("gate:" + gate); }
    // Counts never go down, so a gate once opened stays open.
    void wait_gate(const std::string& gate) { wait_for("gate:" + gate, 1); }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, int> counts_;
};

}  // namespace kelmora::test
