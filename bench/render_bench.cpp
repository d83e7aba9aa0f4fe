// Page preview benchmark. Subcommands:
//   make-text-pdf OUT PAGES      write a text PDF (A4, ~55 lines of 11 pt text per page)
//   render FILE PAGE REPEATS     render PAGE (from 1) at zoom 100% REPEATS times in one
//                                process, as the picker does (image -> QPixmap); prints
//                                the first (cold) render and the median of the others
//   page-through FILE            open the real picker dialog and step through every page,
//                                painting each; prints resident memory along the way
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "mupdf_document.h"
#include "placement.h"
#include "position_selector.h"

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const WORDS[] = {"signature", "document", "certificate", "the",      "of",     "and",
                             "page",      "time",     "stamp",       "a",        "visible", "box",
                             "key",       "to",       "with",        "authority", "PDF",    "is",
                             "lorem",     "ipsum",    "dolor",       "sit",      "amet",   "in"};

// A plain A4 text PDF: Helvetica 11 pt, 55 lines per page, words varying per
// page so no two content streams are equal.
std::string make_text_pdf(int pages) {
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    unsigned seed = 12345;
    for (int p = 0; p < pages; ++p) {
        std::ostringstream content;
        content << "BT /F1 16 Tf 72 780 Td (Chapter " << p + 1 << ") Tj ET\n";
        content << "BT /F1 11 Tf 13 TL 72 750 Td\n";
        for (int line = 0; line < 55; ++line) {
            std::string text;
            while (text.size() < 85) {
                seed = seed * 1103515245u + 12345u;
                text += WORDS[(seed >> 16) % (sizeof WORDS / sizeof *WORDS)];
                text += ' ';
            }
            content << "(" << text << ") Tj T*\n";
        }
        content << "ET\n";
        const std::string stream = content.str();
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + 2 * p) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
    }
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Resident and peak resident memory in KiB, from /proc.
std::pair<long, long> memory_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = -1, hwm = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::atol(line.c_str() + 6);
        else if (line.rfind("VmHWM:", 0) == 0)
            hwm = std::atol(line.c_str() + 6);
    }
    return {rss, hwm};
}

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each render is what the picker does on a page change: load the page,
// render it at zoom 100% (1.5 px per point), turn the image into a pixmap.
// The first render is cold (fonts and glyphs not yet cached), as when the
// dialog opens; the rest are warm.
int render(const std::string& file, int page, int repeats) {
    quillora::MupdfDocument doc(file);
    const double scale = quillora::render_scale(1.0);
    std::vector<double> warm;
    for (int i = 0; i < repeats; ++i) {
        const double wall0 = wall_ms(), cpu0 = cpu_ms();
        quillora::RenderedPage rendered = doc.render_page(page - 1, scale);
        const double wall1 = wall_ms(), cpu1 = cpu_ms();
        const QPixmap pixmap = QPixmap::fromImage(std::move(rendered.image));
        const double wall2 = wall_ms(), cpu2 = cpu_ms();
        if (pixmap.isNull())
            return 1;
        if (i == 0)
            std::printf("first: wall %.2f ms (render %.2f + pixmap %.2f), cpu %.2f ms (render %.2f + pixmap %.2f)\n",
                        wall2 - wall0, wall1 - wall0, wall2 - wall1, cpu2 - cpu0, cpu1 - cpu0, cpu2 - cpu1);
        else
            warm.push_back(wall2 - wall0);
    }
    if (!warm.empty()) {
        std::sort(warm.begin(), warm.end());
        std::printf("warm: median %.2f ms, fastest %.2f ms over %zu renders\n", warm[warm.size() / 2], warm.front(),
                    warm.size());
    }
    return 0;
}

int page_through(const std::string& file) {
    quillora::PDFPositionSelector selector(file);
    const int pages = selector.num_pages;
    double total_ms = 0;
    QTimer::singleShot(0, [&] {
        QDialog* dialog = selector.window;
        auto* next = dialog->findChild<QPushButton*>("next_btn");
        QApplication::processEvents();
        auto [rss, hwm] = memory_kib();
        std::printf("page %4d  rss %7ld KiB  peak %7ld KiB\n", 1, rss, hwm);
        for (int p = 2; p <= pages; ++p) {
            const auto start = std::chrono::steady_clock::now();
            next->click();
            QApplication::processEvents(); // paint it, as a user would see it
            total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (p == 10 || p % 100 == 0 || p == pages) {
                std::tie(rss, hwm) = memory_kib();
                std::printf("page %4d  rss %7ld KiB  peak %7ld KiB\n", p, rss, hwm);
            }
        }
        dialog->reject();
    });
    selector.show();
    std::printf("%d page changes, %.2f ms each on average (render + paint)\n", pages - 1, total_ms / (pages - 1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "make-text-pdf") {
        std::ofstream(argv[2], std::ios::binary) << make_text_pdf(std::atoi(argv[3]));
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        if (argc >= 5 && std::string(argv[1]) == "render")
            return render(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        if (argc >= 3 && std::string(argv[1]) == "page-through")
            return page_through(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "render_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: render_bench make-text-pdf OUT PAGES | render FILE PAGE REPEATS | page-through FILE\n";
    return 2;
}
