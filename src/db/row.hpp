#pragma once
// A statement's result: its rows in a few flat blocks, read by column name or position.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_error.hpp"

namespace kelmora::db {

// A whole result in a few flat blocks: what a connection's thread hands back, so that it
// allocates little and the rows are built by the caller, on the caller's thread.
class ResultSet {
  public:
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
    struct Cell {
        Kind kind = Kind::Null;
        std::uint32_t size = 0;  // bytes of a text or blob
        union {
            std::int64_t integer;
            double real;
            std::size_t offset;  // of a text or blob in the byte block
        };
        Cell() : integer(0) {}
    };

    // The blocks of a result being built: taken from those that results no longer in use gave
    // back, so that a result costs no allocation, and a result freed on another thread than
    // the one that built it never meets the allocator's locks of that thread.
    struct Blocks {
        std::vector<Cell> cells;
        std::string bytes;
    };
    static Blocks take_blocks();
    static void give_back(Blocks blocks);

    ResultSet() = default;
    ResultSet(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Cell> cells,
              std::string bytes)
        : columns_(std::move(columns)), cells_(std::move(cells)), bytes_(std::move(bytes)) {}
    ResultSet(std::shared_ptr<const std::vector<std::string>> columns, Blocks blocks)
        : ResultSet(std::move(columns), std::move(blocks.cells), std::move(blocks.bytes)) {}
    ResultSet(ResultSet&&) = default;
    ResultSet& operator=(ResultSet&& other) noexcept {
        if (this != &other) {
            give_back({std::move(cells_), std::move(bytes_)});
            columns_ = std::move(other.columns_);
            cells_ = std::move(other.cells_);
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }
    ~ResultSet() { give_back({std::move(cells_), std::move(bytes_)}); }

    std::size_t size() const {
        return columns_ && !columns_->empty() ? cells_.size() / columns_->size() : 0;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The position of the first column of that exact name, or npos. Rows of one result share
    // their columns, so a reader looks positions up once per result.
    std::size_t index_of(std::string_view name) const;
    std::size_t column_count() const { return columns_ ? columns_->size() : 0; }
    Kind kind_at(std::size_t row, std::size_t column) const {
        return cells_[row * columns_->size() + column].kind;
    }

    // Text field: TEXT (valid UTF-8) gives its text, NULL gives "", anything else is a decode
    // error; a missing column (npos) is an error of its own. `name` only words errors.
    DbResult<std::string> text(std::size_t row, std::string_view name) const {
        return text_at(row, index_of(name), name);
    }
    // Integer field: INTEGER gives the number, NULL gives 0, anything else is a decode error.
    DbResult<std::int64_t> int64(std::size_t row, std::string_view name) const {
        return int64_at(row, index_of(name), name);
    }
    DbResult<std::string> text_at(std::size_t row, std::size_t column, std::string_view name) const;
    // The text in place, valid while the block lives.
    DbResult<std::string_view> text_view_at(std::size_t row, std::size_t column,
                                            std::string_view name) const;
    // Bytes of all texts and blobs together.
    std::size_t byte_size() const { return bytes_.size(); }
    DbResult<std::int64_t> int64_at(std::size_t row, std::size_t column,
                                    std::string_view name) const;

  private:
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Cell> cells_;
    std::string bytes_;
};

}  // namespace kelmora::db
