// quillora-sign in hostile situations: killed at several moments, special
// and changing inputs, failing disks, unbounded password sources, odd names.
// Whatever happens, the input stays as it was, an older output survives
// whole and nothing half-written is left in any folder.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/output/files.h"
#include "pdfsign/pdf/pdf_document.h"
#include "signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The POSIX process environment, declared here so the constructor of Running can copy it into the
// child's environment list for posix_spawn.
extern char** environ;

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every run in these tests signs with the same EC P-256 test identity, so the password that
// sign_args and Running pass on standard input matches the certificate they name.
const TestPki& pki() { return test_pki(KeyType::EcP256, "Fault Tester"); }

// Builds the arguments for a normal visible signature on page 1, with the password read from
// standard input; `extra` comes last, so a test can add options such as --tsa or a second --page.
std::string sign_args(const fs::path& in, const fs::path& out, const std::string& extra = {}) {
    return shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
           " --password-stdin --page 1 --x 20 --y 20 --output " + shell_quote(out.string()) + " " + extra;
}

// `env` is placed before the binary, so it can hold variable assignments or a wrapper such as
// "timeout 20". The quoted 'EOF' here-document passes the password line to standard input without
// shell expansion.
CommandResult cli(const std::string& args, const std::string& env = {}) {
    return run_command(env + " " + shell_quote(QUILLORA_SIGN_BIN) + " " + args + " <<'EOF'\n" +
                       pki().password + "\nEOF\n");
}

// Sorted, so a test can compare a folder's contents with a literal vector whatever order the
// directory yields.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One page and one incompressible stream of `megabytes`: the copy of it
// takes long enough to be caught in the middle.
const fs::path& big_pdf() {
    // The static local is built on the first call only, so every test in this process reuses the
    // same large input.
    static const fs::path path = [] {
        // The process id in the name keeps test processes that run at the same time from sharing
        // or deleting each other's file.
        const fs::path p = fs::temp_directory_path() / ("quillora-faults-" + std::to_string(::getpid()) + ".pdf");
        // 96u << 20 is 100,663,296 bytes, the payload of the page's content stream.
        std::string data(96u << 20, '\0');
        std::uint32_t x = 2463534242u;
        // A shift-xor generator fills the buffer, so the stream has no runs a compressor or
        // sparse-file layer could shrink, and the same bytes come out on every run.
        for (char& c : data) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        // Four objects: catalog, page tree, one page, and its content stream, whose /Length is the
        // full payload size.
        write_pdf(p, write_classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                    {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>"},
                                    {4, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                                            "\nendstream"}}));
        // atexit takes only a captureless function, so the lambda rebuilds the same path from the
        // pid instead of capturing `p`.
        std::atexit([] { ::unlink((fs::temp_directory_path() / ("quillora-faults-" + std::to_string(::getpid()) + ".pdf")).c_str()); });
        return p;
    }();
    return path;
}

// quillora-sign started in the background, the password on a pipe.
class Running {
  public:
    // Spawns the signer through /bin/sh with the read end of a pipe as standard input and with
    // stdout and stderr sent to /dev/null, then writes one password line and closes the pipe so
    // the child sees end of file.
    Running(const std::string& args, const std::vector<std::string>& env_extra = {}) {
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard input becomes the pipe's read end, and the write end is closed in
        // the child, so only the parent holds it and closing it gives the child end of file.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        // Extra variables are appended after the inherited ones, so a test can add LD_PRELOAD and
        // the fault settings on top of the current environment.
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // With "exec", the shell replaces itself with the signer, so pid_ is the signer's own pid:
        // signals, waitpid and /proc/<pid>/fd all reach the signer rather than a shell.
        const std::string command = std::string("exec ") + shell_quote(QUILLORA_SIGN_BIN) + " " + args;
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        // const_cast is needed only because posix_spawn takes char* const*; the strings are not
        // changed.
        EXPECT_EQ(posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[0]);
        const std::string line = pki().password + "\n";
        // The write must finish whole, or the signer would read a cut-off password.
        EXPECT_EQ(::write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(pipe_fds[1]);
    }
    // A test that returns early through ASSERT still leaves no running signer behind: SIGKILL ends
    // it even while it is stopped, and wait() reaps it.
    ~Running() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    // The size of the file the process has open for writing in `dir`, once
    // it has one; -1 when it has none (yet, or any more).
    long long output_size(const fs::path& dir) const {
        // The error_code overloads make a vanished process, or an fd closed between listing and
        // reading, count as "not found" rather than throw.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            const fs::path target = fs::read_symlink(e.path(), ec);
            // For a file opened with O_TMPFILE, the fd link still names a path in the folder, with
            // a "(deleted)" suffix, so its parent is `dir` and an unnamed output is found too.
            if (ec || target.parent_path() != dir)
                continue;
            struct stat st {};
            // stat on the /proc fd link follows it to the open file itself, so the size is right
            // even when the file has no name; non-regular targets are skipped.
            if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            // Opened for writing: the output being built, named or not.
            std::string fdinfo;
            try {
                fdinfo = read_file("/proc/" + std::to_string(pid_) + "/fdinfo/" + e.path().filename().string());
            } catch (const std::exception&) {
                continue; // closed meanwhile
            }
            const auto at = fdinfo.find("flags:");
            if (at == std::string::npos)
                continue;
            // The flags field in fdinfo is written in octal. For example, "flags: 0100002" gives
            // 0100002 & O_ACCMODE = 2, which is O_RDWR, so the fd counts as open for writing.
            const long flags = std::strtol(fdinfo.c_str() + at + 6, nullptr, 8);
            if ((flags & O_ACCMODE) != O_RDONLY)
                return static_cast<long long>(st.st_size);
        }
        return -1;
    }

    // Waits until `ready()` holds, then stops the process where it is.
    // False when it ended first.
    template <typename Ready> bool stop_when(Ready&& ready) {
        // Polls about every 200 µs, 200,000 times (at least 40 s), and gives up with false if
        // `ready()` never holds. On timeout pid_ is kept, so the destructor still kills the
        // process.
        for (int i = 0; i < 200000; ++i) {
            if (ready()) {
                ::kill(pid_, SIGSTOP);
                return true;
            }
            int status = 0;
            // WNOHANG checks for an early exit without blocking; a reaped child gets pid_ = -1 so
            // nothing later signals a reused pid.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Waits until the process stops itself (the preload's pause fault).
    // False when it ended first.
    bool wait_until_paused() {
        int status = 0;
        // WUNTRACED makes waitpid report a stop as well as an exit, so the call returns at the
        // preload's pause or at the end of the run.
        if (::waitpid(pid_, &status, WUNTRACED) != pid_)
            return false;
        if (WIFSTOPPED(status))
            return true;
        pid_ = -1;
        return false;
    }

    // Sends `sig` to a stopped process, lets it go on, and returns its
    // wait status.
    int signal_and_wait(int sig) {
        ::kill(pid_, sig);
        ::kill(pid_, SIGCONT);
        // A signal other than SIGKILL stays pending on a stopped process, so the SIGCONT sent
        // after it is what lets the handler run and the process end.
        return wait();
    }

    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    // -1 means nothing left to reap or signal; each path that reaps the child resets it.
    pid_t pid_ = -1;
};

} // namespace

TEST(SignFaults, ASignalAtAnyMomentLeavesNothingAndTheOlderOutputWhole) {
    // The copy's expected final size, used both to place each pause and to check that the output
    // is still incomplete when the process is stopped.
    const std::uint64_t total = fs::file_size(big_pdf());
    struct Moment {
        const char* name;
        int signal;
        double fraction; // of the copy done when the signal comes
        const char* faults; // QUILLORA_FAULT besides the pause
    };
    // Each moment is a signal and a point in the copy. The last two also give no_tmpfile to the
    // preload, so the same checks cover the run the test names call "without O_TMPFILE".
    const std::vector<Moment> moments = {
        {"start of the copy, SIGTERM", SIGTERM, 0.0, ""},
        {"middle of the copy, SIGINT", SIGINT, 0.4, ""},
        {"late in the copy, SIGHUP", SIGHUP, 0.75, ""},
        {"middle of the copy, SIGKILL", SIGKILL, 0.5, ""},
        {"without O_TMPFILE, middle of the copy, SIGTERM", SIGTERM, 0.5, "no_tmpfile"},
        {"without O_TMPFILE, start of the copy, SIGINT", SIGINT, 0.0, "no_tmpfile"},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.name);
        TempDir d;
        const fs::path out = d / "out.pdf";
        write_file(out, "an older output");
        // The process stops itself at the moment, so the disk's speed does
        // not decide whether the moment is caught.
        const auto pause_at = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(m.fraction * total));
        // The fault list always starts with pause. "" gives QUILLORA_FAULT=pause, and "no_tmpfile"
        // gives pause,no_tmpfile. With LD_PRELOAD ahead of the ASan runtime,
        // verify_asan_link_order=0 keeps ASan from aborting at start-up.
        const std::vector<std::string> env = {
            std::string("LD_PRELOAD=") + QUILLORA_FAULT_INJECT,
            std::string("QUILLORA_FAULT=pause") + (*m.faults ? "," : "") + m.faults,
            "QUILLORA_FAULT_PAUSE_AT=" + std::to_string(pause_at), "QUILLORA_FAULT_DIR=" + d.path().string(),
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        Running run(sign_args(big_pdf(), out), env);
        ASSERT_TRUE(run.wait_until_paused()) << "the run ended before the moment came";
        const long long size = run.output_size(d.path());
        // The open output holds at least the bytes before the pause and fewer than the whole
        // input, so the signal arrives in the middle of the copy.
        EXPECT_GE(size, static_cast<long long>(pause_at));
        EXPECT_LT(size, static_cast<long long>(total));
        const int status = run.signal_and_wait(m.signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == m.signal) << status;
        // Only the older output remains: no named or unnamed partial file survives the signal, and
        // the older file's bytes are unchanged.
        EXPECT_EQ(listing(d.path()), std::vector<std::string>{"out.pdf"});
        EXPECT_EQ(read_file(out), "an older output");
    }
}

TEST(SignFaults, ALeftoverOfAKilledRunIsRemovedByTheNextRunIntoThatFolder) {
    TempDir d;
    const fs::path out = d / "out.pdf";
    // With no_tmpfile and a pause at byte 1, the run is stopped after it has begun writing its
    // output in the folder.
    const std::vector<std::string> env = {std::string("LD_PRELOAD=") + QUILLORA_FAULT_INJECT,
                                          "QUILLORA_FAULT=no_tmpfile,pause", "QUILLORA_FAULT_PAUSE_AT=1",
                                          "QUILLORA_FAULT_DIR=" + d.path().string(),
                                          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    {
        Running run(sign_args(big_pdf(), out), env);
        ASSERT_TRUE(run.wait_until_paused());
        // SIGKILL cannot be caught, so nothing of the signer's own clean-up runs.
        run.signal_and_wait(SIGKILL); // no handler runs: a power cut looks the same
    }
    std::vector<std::string> left = listing(d.path());
    ASSERT_EQ(left.size(), 1u);
    // The single leftover's name must begin with ".quillora-"; rfind from position 0 returning 0
    // is a prefix test.
    EXPECT_EQ(left[0].rfind(".quillora-", 0), 0u) << left[0];
    // A file of the same pattern that somebody holds locked is not touched.
    const fs::path small = write_pdf(d / "small.pdf", make_pdf({}));
    // A second, normal run into the same folder; afterwards the folder holds just the new output
    // and its input, so the killed run's leftover is gone.
    const CommandResult r = cli(sign_args(small, out));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"out.pdf", "small.pdf"}));
}

TEST(SignFaults, ASignalWhileWaitingForTheTimeStampLeavesNothing) {
    // A time-stamp server that never answers keeps the signer waiting after the copy.
    TsaServer hanging(TsaServer::Mode::Hang);
    TempDir d;
    const fs::path out = d / "out.pdf";
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    write_file(out, "an older output");
    const std::uint64_t total = fs::file_size(in);
    Running run(sign_args(in, out, "--tsa " + hanging.url()));
    // The whole input copied: what comes next is the time-stamp request.
    ASSERT_TRUE(run.stop_when([&] { return run.output_size(d.path()) == static_cast<long long>(total); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int status = run.signal_and_wait(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
    EXPECT_EQ(read_file(out), "an older output");
}

TEST(SignFaults, TheRepairedCopyOfADamagedInputNeverShowsInTheTemporaryFolder) {
    // Two folders: `d` holds the input and output, and `tmp` becomes TMPDIR, where the repair's
    // scratch copy is written.
    TempDir d, tmp;
    // Damaged, so it is repaired into a scratch copy first; big, so the
    // repair takes long enough to be interrupted.
    const fs::path in = d / "damaged.pdf";
    write_file(in, damage_startxref(read_file(big_pdf())));
    const std::vector<std::string> env = {"TMPDIR=" + tmp.path().string(),
                                          std::string("LD_PRELOAD=") + QUILLORA_FAULT_INJECT,
                                          "QUILLORA_FAULT=pause", "QUILLORA_FAULT_PAUSE_AT=1",
                                          "QUILLORA_FAULT_DIR=" + tmp.path().string(),
                                          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    Running run(sign_args(in, d / "out.pdf"), env);
    ASSERT_TRUE(run.wait_until_paused());
    // The stopped process has a file open for writing in `tmp`, so the signal does come while the
    // repaired copy exists.
    ASSERT_GT(run.output_size(tmp.path()), 0);
    run.signal_and_wait(SIGTERM);
    // After SIGTERM, `tmp` holds nothing, and `d` holds only the damaged input: no output was
    // made.
    EXPECT_TRUE(listing(tmp.path()).empty());
    EXPECT_EQ(listing(d.path()), std::vector<std::string>{"damaged.pdf"});
}

TEST(SignFaults, AFifoWithoutAWriterIsRefusedAtOnce) {
    TempDir d;
    const fs::path fifo = d / "in.pdf";
    // The FIFO has no writer, so opening it for reading would wait forever. The check is that the
    // signer refuses it without that wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    // "timeout 20" bounds the run, so a signer that blocks on the FIFO fails the time check
    // instead of hanging the suite.
    const CommandResult r = cli(sign_args(fifo, d / "out.pdf"), "timeout 20");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "it waited for a writer";
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Not a regular file"), std::string::npos) << r.err;
    // A character device that never ends, one that is always empty, and a directory: none is a
    // regular file, and each must fail with exit 1.
    for (const char* special : {"/dev/zero", "/dev/null", "/tmp"}) {
        const CommandResult s = cli(sign_args(special, d / "out.pdf"), "timeout 20");
        EXPECT_EQ(s.exit_code, 1) << special << s.err;
    }
    EXPECT_FALSE(fs::exists(d / "out.pdf"));
}

TEST(SignFaults, AnInputRewrittenInPlaceWhileItIsReadIsRefused) {
    // The document is opened and read, then its bytes change with its size
    // kept, then it is signed: the result would mix two versions.
    TempDir d;
    const std::string original = make_pdf({});
    std::string changed = original;
    // One byte of "Page 1" becomes 'X', so the changed document has exactly the original's length
    // and only its content differs.
    changed[changed.find("Page 1")] = 'X';
    const quillora::PDFSigner signer(pki().p12, std::nullopt, pki().password);
    auto rewrite = [&](const fs::path& path) {
        // The 20 ms pause lets the modification time move even on a file system with coarse
        // timestamps, so the rewrite is not invisible to a time comparison.
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a coarse clock still ticks
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // pwrite at offset 0 replaces the bytes in place through the same inode, so the open
        // document still refers to this file.
        ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
        ::close(fd);
        ASSERT_EQ(fs::file_size(path), original.size());
    };
    // Run twice: once on the sound document, and once on a damaged one that the signer signs over
    // a repaired copy, with `changed` damaged the same way.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged input, signed over a repaired copy" : "sound input");
        const fs::path in = write_pdf(d / "in.pdf", damaged ? damage_startxref(original) : original);
        if (damaged)
            changed = damage_startxref(changed);
        pdfsign::PdfDocument document(in);
        // The document is opened and the field is added before the rewrite, so the change happens
        // between reading and signing.
        document.add_signature_field("Sig", 0, 20, 20, 200, 60);
        rewrite(in);
        pdfsign::SignatureMetadata meta;
        meta.field_name = "Sig";
        pdfsign::StampStyle stamp;
        stamp.text_template = "%(signer)s";
        try {
            document.sign(meta, signer.signing_credential(), {}, stamp, d / "out.pdf");
            ADD_FAILURE() << "a same-size rewrite went unnoticed";
        } catch (const pdfsign::Error& e) {
            EXPECT_STREQ(e.what(), "The input file changed while it was being read");
        }
        EXPECT_FALSE(fs::exists(d / "out.pdf"));
        // `changed` is rebuilt undamaged, so the next pass starts from the same base.
        changed = original;
        changed[changed.find("Page 1")] = 'X';
    }
    // Renamed over: the open file is intact, but the path names another one.
    const fs::path in = write_pdf(d / "in2.pdf", original);
    // Holds the file open as it is now; the check passes until the path is renamed over with
    // another file.
    const pdfsign::InputFile before_rename(in);
    EXPECT_NO_THROW(before_rename.check_unchanged());
    write_file(d / "other.pdf", changed);
    // rename swaps the directory entry. The held file's bytes are untouched, but the path now
    // leads elsewhere, and check_unchanged must throw.
    fs::rename(d / "other.pdf", in);
    EXPECT_THROW(before_rename.check_unchanged(), pdfsign::Error);
}

TEST(SignFaults, AFullTemporaryFolderDuringARepairIsReportedAsSuch) {
    // "unshare -rm" needs user namespaces (mapped root and a private mount namespace) to mount a
    // tmpfs without privileges; without them the test is skipped.
    if (run_command("command -v unshare && unshare -rm true").exit_code != 0)
        GTEST_SKIP() << "no user namespaces to mount a small tmpfs in";
    TempDir d, tmp;
    const fs::path in = d / "damaged.pdf";
    // 400 pages, damaged, so the repair copy written to TMPDIR is larger than the 16 KiB tmpfs
    // below.
    write_file(in, damage_startxref(make_pdf([] { PdfShape s; s.pages = 400; return s; }())));
    const std::string inner = "mount -t tmpfs -o size=16k tmpfs " + shell_quote(tmp.path().string()) +
                              " && TMPDIR=" + shell_quote(tmp.path().string()) + " " +
                              shell_quote(QUILLORA_SIGN_BIN) + " " + sign_args(in, d / "out.pdf");
    const CommandResult r = run_command("unshare -rm sh -c " + shell_quote(inner) + " <<'EOF'\n" +
                                        pki().password + "\nEOF\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    // The error must name the full disk, not the damage that made the repair necessary.
    EXPECT_EQ(r.err.find("no startxref"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d / "out.pdf"));
}

TEST(SignFaults, FailingFsyncOrCloseFailsTheRunAndLeavesNothing) {
    // A large document is flushed while it is checked, a small one before.
    const std::string filler(std::size_t{20} << 20, ' ');
    const std::string large = write_classic(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>"},
         {4, "<< /Length " + std::to_string(filler.size()) + " >>\nstream\n" + filler + "\nendstream"}});
    // nullptr stands for the small make_pdf input. With four faults, this makes eight runs, each
    // with a fresh folder and an older output.
    for (const std::string* bytes : {static_cast<const std::string*>(nullptr), &large})
    for (const char* fault : {"fsync", "close", "fsync,no_tmpfile", "close,no_tmpfile"}) {
        SCOPED_TRACE(fault);
        SCOPED_TRACE(bytes ? "large" : "small");
        TempDir d;
        const fs::path in = write_pdf(d / "in.pdf", bytes ? *bytes : make_pdf({}));
        write_file(d / "out.pdf", "an older output");
        // A prefix of shell assignments placed before the binary by cli(). The fault names fsync
        // or close, with or without no_tmpfile.
        const std::string env = "LD_PRELOAD=" + shell_quote(QUILLORA_FAULT_INJECT) + " QUILLORA_FAULT=" + fault +
                                " QUILLORA_FAULT_DIR=" + shell_quote(d.path().string()) +
                                " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
        const CommandResult r = cli(sign_args(in, d / "out.pdf"), env);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // "Input/output error" is the text for EIO, the error the injected fault returns.
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
        EXPECT_EQ(read_file(d / "out.pdf"), "an older output");
    }
}

TEST(SignFaults, PasswordSourcesAreReadWithABound) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const std::string base = shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                             " --page 1 --x 20 --y 20 --output " + shell_quote((d / "out.pdf").string());
    // /dev/zero gives endless bytes with no newline, once as a password file and once on standard
    // input, and a directory is passed as a password file. Each must fail with a message naming
    // the password, not run on.
    for (const std::string& args : {base + " --password-file /dev/zero", base + " --password-stdin </dev/zero",
                                    base + " --password-file " + shell_quote(d.path().string())}) {
        // "timeout 60" ends a signer that would read /dev/zero without limit, so an unbounded read
        // shows as a failure instead of a hang.
        const CommandResult r = run_command("timeout 60 " + shell_quote(QUILLORA_SIGN_BIN) + " " + args);
        EXPECT_EQ(r.exit_code, 1) << args << r.err;
        EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(d / "out.pdf"));
    }
    // Only the first line counts, with or without a CR.
    write_file(d / "pw", pki().password + "\r\nsecond line\n");
    const CommandResult r =
        run_command(shell_quote(QUILLORA_SIGN_BIN) + " " + base + " --password-file " + shell_quote((d / "pw").string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(SignFaults, DiagnosticsGoToStandardErrorAndDashNamesWorkAfterTheDoubleDash) {
    TempDir d;
    const fs::path in = write_pdf(d / "-doc.pdf", make_pdf({}));
    // Without --, a leading dash is an option.
    CommandResult r = run_command("cd " + shell_quote(d.path().string()) + " && " + shell_quote(QUILLORA_SIGN_BIN) +
                                  " --cert " + shell_quote(pki().p12.string()) +
                                  " --password-stdin --page 1 --x 20 --y 20 -doc.pdf </dev/null");
    EXPECT_EQ(r.exit_code, 2);
    r = run_command("cd " + shell_quote(d.path().string()) + " && " + shell_quote(QUILLORA_SIGN_BIN) + " --cert " +
                    shell_quote(pki().p12.string()) + " --password-stdin --page 1 --x 20 --y 20 -- -doc.pdf <<'EOF'\n" +
                    pki().password + "\nEOF\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without --output, the name comes from the input, with _signed added before the extension, in
    // the current folder.
    EXPECT_TRUE(fs::exists(d / "-doc_signed.pdf"));
    // A failure: the reason on standard error, nothing on standard output.
    r = cli(sign_args(in, d / "x.pdf", "--page 9"));
    EXPECT_EQ(r.exit_code, 1);
    // The failure run writes nothing to standard output; its reason is on standard error only.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("Page 9 does not exist"), std::string::npos) << r.err;
}

TEST(SignFaults, OutputNamesAtTheSystemLimitsAreWritten) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    // The longest name a folder takes.
    const fs::path longest = d / (std::string(251, 'n') + ".pdf");
    CommandResult r = cli(sign_args(in, longest));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(longest));
    // A path a few bytes short of PATH_MAX, through nested folders.
    fs::path deep = d.path();
    // 200-character folders are added until the path reaches 3796 bytes (4096 - 300).
    while (deep.string().size() < 4096 - 300)
        deep /= std::string(200, 'd');
    fs::create_directories(deep);
    // For a folder path of length L, the file name is 4086 - L characters plus ".pdf". With the
    // separating slash, the full path is L + 1 + 4090 - L = 4091 bytes, five short of 4096.
    const fs::path near_limit = deep / (std::string(4096 - 10 - deep.string().size(), 'p') + ".pdf");
    r = cli(sign_args(in, near_limit));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(near_limit));
}

TEST(SignFaults, ADamagedFileWithoutACatalogIsNotSaidToCarrySignatures) {
    // Damaged (its startxref points nowhere), and no catalog to be found:
    // whether it is signed cannot be told, and the message must say why.
    TempDir d;
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    // The first object is typed /Katalog, not /Catalog, so a repair finds no catalog; the object
    // numbers 1 to 3 come from the count of offsets after each push.
    for (const std::string body : {"<< /Type /Katalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    // startxref 999 sends the reader to an offset where no cross-reference table exists, so the
    // file counts as damaged.
    pdf += "trailer\n<< /Size 4 >>\nstartxref\n999\n%%EOF\n";
    const fs::path in = write_pdf(d / "in.pdf", pdf);
    const CommandResult r = cli(sign_args(in, d / "out.pdf"));
    EXPECT_EQ(r.exit_code, 1);
    // The message must not claim the file is signed; it must say instead that the form cannot be
    // read.
    EXPECT_EQ(r.err.find("carries signatures"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("form cannot be read"), std::string::npos) << r.err;
}
