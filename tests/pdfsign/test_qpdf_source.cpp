// The cached input source must answer every call exactly as qpdf's own file
// source does, or qpdf would parse a different document.

#include "test_support.h"

#include "pdfsign/output/files.h"
#include "pdfsign/pdf/qpdf_source.h"

#include <gtest/gtest.h>

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>

#include <random>

#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Text with runs of CR and LF, some across the cache's 64 KiB block edges.
std::string eol_heavy_bytes(std::size_t size, std::mt19937& rng) {
    std::string s(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
        const auto r = rng() % 20;
        s[i] = r == 0 ? '\n' : r == 1 ? '\r' : static_cast<char>('a' + r);
    }
    for (std::size_t edge = 65536; edge < size; edge += 65536)
        for (std::size_t i = edge - 2; i < edge + 2 && i < size; ++i)
            s[i] = '\n';
    return s;
}

} // namespace

TEST(QpdfSource, AnswersEveryCallAsQpdfsFileSource) {
    std::mt19937 rng(20261214);
    TempDir dir;
    for (std::size_t size : {0, 1, 100, 65536, 200003}) {
        const auto path = dir / ("input" + std::to_string(size));
        write_file(path, eol_heavy_bytes(size, rng));
        const pdfsign::InputFile file(path);
        auto ours = pdfsign::qpdf_source(file);
        FileInputSource theirs(path.c_str());

        const auto limit = static_cast<qpdf_offset_t>(size) + 10;
        for (int step = 0; step < 4000; ++step) {
            SCOPED_TRACE("size " + std::to_string(size) + ", step " + std::to_string(step));
            switch (rng() % 7) {
            case 0: {
                const qpdf_offset_t to = static_cast<qpdf_offset_t>(rng() % static_cast<unsigned>(limit + 1));
                ours->seek(to, SEEK_SET);
                theirs.seek(to, SEEK_SET);
                break;
            }
            case 1: {
                const qpdf_offset_t back = -static_cast<qpdf_offset_t>(rng() % 40);
                if (theirs.tell() + back >= 0) {
                    ours->seek(back, SEEK_CUR);
                    theirs.seek(back, SEEK_CUR);
                }
                const qpdf_offset_t from_end = -static_cast<qpdf_offset_t>(rng() % 5);
                if (static_cast<qpdf_offset_t>(size) + from_end >= 0) {
                    ours->seek(from_end, SEEK_END);
                    theirs.seek(from_end, SEEK_END);
                }
                break;
            }
            case 2:
            case 3: {
                // Token-sized reads mostly, now and then a stream-sized one.
                const std::size_t n = (rng() % 8 == 0) ? 70000 + rng() % 1000 : rng() % 300;
                std::string a(n, '\0'), b(n, '\0');
                const size_t got_a = ours->read(a.data(), n);
                const size_t got_b = theirs.read(b.data(), n);
                ASSERT_EQ(got_a, got_b);
                ASSERT_EQ(a.substr(0, got_a), b.substr(0, got_b));
                ASSERT_EQ(ours->getLastOffset(), theirs.getLastOffset());
                break;
            }
            case 4:
                ASSERT_EQ(ours->findAndSkipNextEOL(), theirs.findAndSkipNextEOL());
                break;
            case 6:
                // Just before a block edge, where a run of EOLs crosses it.
                if (size > 65536) {
                    const qpdf_offset_t to = 65536 * static_cast<qpdf_offset_t>(1 + rng() % (size / 65536)) -
                                             static_cast<qpdf_offset_t>(rng() % 4);
                    ours->seek(to, SEEK_SET);
                    theirs.seek(to, SEEK_SET);
                    ASSERT_EQ(ours->findAndSkipNextEOL(), theirs.findAndSkipNextEOL());
                }
                break;
            case 5:
                if (theirs.tell() > 0 && theirs.tell() <= static_cast<qpdf_offset_t>(size)) {
                    ours->seek(-1, SEEK_CUR);
                    theirs.seek(-1, SEEK_CUR);
                    char a = 0, b = 0;
                    ours->read(&a, 1);
                    theirs.read(&b, 1);
                    ours->unreadCh(a);
                    theirs.unreadCh(b);
                }
                break;
            }
            ASSERT_EQ(ours->tell(), theirs.tell());
        }
        EXPECT_THROW(ours->seek(-1, SEEK_SET), std::exception);
    }
}

TEST(QpdfSource, KeepsReadingTheFileItWasOpenedOn) {
    // Another program may replace the file under its name at any moment; the
    // parser must go on seeing the bytes that are hashed and copied.
    TempDir dir;
    const auto path = dir / "doc.pdf";
    write_file(path, "%PDF-1.7\nfirst version\n");
    const pdfsign::InputFile file(path);
    auto source = pdfsign::qpdf_source(file);
    write_file(dir / "other.pdf", "%PDF-1.7\nsecond version, longer\n");
    std::filesystem::rename(dir / "other.pdf", path);

    std::string seen(64, '\0');
    seen.resize(source->read(seen.data(), seen.size()));
    EXPECT_EQ(seen, "%PDF-1.7\nfirst version\n");
}

#ifdef __linux__
TEST(QpdfSource, ForgetsABlockWhoseReadFailed) {
    // A read that fails (a bad sector, a network share going away) must leave
    // nothing in the cache that later reads would be served from instead of
    // the file, here the tail of a block that had been short before.
    TempDir dir;
    const auto path = dir / "doc.pdf";
    std::string bytes(3 * 65536, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    write_file(path, bytes);
    const pdfsign::InputFile file(path);
    auto source = pdfsign::qpdf_source(file);

    // The source reads through a descriptor of its own on the same file.
    const auto real_path = std::filesystem::canonical(path);
    int own = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const int fd = std::stoi(entry.path().filename().string());
        if (fd != file.descriptor() && std::filesystem::read_symlink(entry.path(), ec) == real_path)
            own = fd;
    }
    ASSERT_GE(own, 0);
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    // The file is shorter for a while: the second block holds 10 bytes.
    ASSERT_EQ(::ftruncate(writer, 65536 + 10), 0);
    char c = 0;
    source->seek(65536, SEEK_SET);
    ASSERT_EQ(source->read(&c, 1), 1u);
    // A read of the first block fails (a write-only descriptor cannot read).
    ASSERT_GE(::dup2(writer, own), 0);
    source->seek(0, SEEK_SET);
    EXPECT_THROW(source->read(&c, 1), std::exception);
    // The file is whole and readable again.
    ASSERT_EQ(::pwrite(writer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_GE(::dup2(file.descriptor(), own), 0);
    ::close(writer);

    std::string seen(100, '\0');
    source->seek(65536 + 20, SEEK_SET);
    seen.resize(source->read(seen.data(), seen.size()));
    EXPECT_EQ(seen, bytes.substr(65536 + 20, 100));
}
#endif
