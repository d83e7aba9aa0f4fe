#include "pdfsign/pdf/qpdf_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdfsign {

namespace {

// Behaves as qpdf's own file source does: a position that may pass the end,
// reads at or past the end return nothing and leave the position at the end,
// and an unread character steps back over the one just read.
class CachedFileSource final : public InputSource {
  public:
    CachedFileSource(const InputFile& file, std::uint64_t length)
        : file_(file.duplicate()), name_(file.path().string()),
          size_(static_cast<qpdf_offset_t>(std::min<std::uint64_t>(length, file.size()))) {}

    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return pos_; }
    void rewind() override { pos_ = 0; }

    void seek(qpdf_offset_t offset, int whence) override {
        qpdf_offset_t base = 0;
        if (whence == SEEK_CUR)
            base = pos_;
        else if (whence == SEEK_END)
            base = size_;
        else if (whence != SEEK_SET)
            throw std::logic_error("invalid whence in a seek on " + name_);
        if ((offset < 0 && base + offset < 0) ||
            (offset > 0 && base > std::numeric_limits<qpdf_offset_t>::max() - offset))
            throw std::runtime_error(name_ + ": seek to an offset outside the file");
        pos_ = base + offset;
    }

    size_t read(char* buffer, size_t length) override {
        last_offset = pos_;
        std::size_t done = 0;
        while (done < length && pos_ < size_) {
            // Never past size_: a prefix of the file ends there.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(length - done, static_cast<std::uint64_t>(size_ - pos_)));
            std::size_t got = 0;
            if (want >= BLOCK) {
                // Stream data: straight into the caller's buffer.
                got = file_->read_at(static_cast<std::uint64_t>(pos_), buffer + done, want);
            } else {
                const char* at = cached(pos_);
                got = at ? std::min<std::size_t>(want, static_cast<std::size_t>(block_end() - pos_)) : 0;
                if (got)
                    std::memcpy(buffer + done, at, got);
            }
            if (got == 0)
                break; // the file became shorter than it was: its end is here
            done += got;
            pos_ += static_cast<qpdf_offset_t>(got);
        }
        if (done == 0 && length > 0) {
            pos_ = size_;
            last_offset = pos_;
        }
        return done;
    }

    void unreadCh(char) override {
        if (pos_ <= 0)
            throw std::runtime_error(name_ + ": unread before the start of the file");
        --pos_;
    }

    qpdf_offset_t findAndSkipNextEOL() override {
        auto at_eol = [](char c) { return c == '\r' || c == '\n'; };
        while (pos_ < size_) {
            const char* p = cached(pos_);
            if (!p)
                break;
            const qpdf_offset_t n = block_end() - pos_;
            const char* end = p + n;
            const char* eol = std::find_if(p, end, at_eol);
            if (eol == end) {
                pos_ += n;
                continue;
            }
            const qpdf_offset_t result = pos_ + (eol - p);
            pos_ = result + 1;
            // Past any further CR and LF, across block boundaries too.
            while (pos_ < size_) {
                const char* q = cached(pos_);
                if (!q || !at_eol(*q))
                    break;
                ++pos_;
            }
            return result;
        }
        pos_ = size_;
        return size_;
    }

  private:
    static constexpr std::size_t BLOCK = std::size_t{1} << 16;

    // The byte at `offset` in the cache, loading its block first; null at or
    // past the end of what the file holds.
    const char* cached(qpdf_offset_t offset) {
        if (offset < 0 || offset >= size_)
            return nullptr;
        if (offset < block_start_ || offset >= block_end()) {
            const qpdf_offset_t start = offset - offset % static_cast<qpdf_offset_t>(BLOCK);
            block_start_ = start;
            try {
                block_.resize(std::min<std::size_t>(BLOCK, static_cast<std::size_t>(size_ - start)));
                block_.resize(file_->read_at(static_cast<std::uint64_t>(start), block_.data(), block_.size()));
            } catch (...) {
                block_.clear(); // a read that failed part-way caches nothing
                throw;
            }
        }
        if (offset >= block_end())
            return nullptr;
        return block_.data() + (offset - block_start_);
    }
    qpdf_offset_t block_end() const { return block_start_ + static_cast<qpdf_offset_t>(block_.size()); }

    std::unique_ptr<InputFile> file_;
    std::string name_;
    qpdf_offset_t size_ = 0;
    qpdf_offset_t pos_ = 0;
    std::vector<char> block_;
    qpdf_offset_t block_start_ = 0;
};

} // namespace

std::shared_ptr<InputSource> qpdf_source(const InputFile& file) {
    return std::make_shared<CachedFileSource>(file, file.size());
}

std::shared_ptr<InputSource> qpdf_source(const InputFile& file, std::uint64_t length) {
    return std::make_shared<CachedFileSource>(file, length);
}

} // namespace pdfsign
