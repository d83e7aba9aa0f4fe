// Cost of the validation-data update of a signed PDF with the network taken
// out: the material is fetched once from the local services, then the store
// update is built, appended to a copy of the file and checked, several times.
//
// Usage: ltv_bench SIGNED.pdf [RUNS]
#include "pdfsign/longterm/dss_update.h"
#include "pdfsign/output/files.h"
#include "pdfsign/longterm/validation_data.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `start` in milliseconds, kept fractional so steps shorter than a millisecond
// still register.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's vector in run order. For an even
// count it picks the upper middle value, e.g. {4, 1, 3, 2} sorts to {1, 2, 3, 4} and yields 3.
// Here each vector holds `runs` samples, which is at least one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: ltv_bench SIGNED.pdf [RUNS]\n";
        return 2;
    }
    const std::filesystem::path input = argv[1];
    // A RUNS argument that is not a number, or is below 1, becomes 1 (atoi gives 0 for text).
    // Without the argument there are 5 runs.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    try {
        // The newest signature's /Contents, read with qpdf.
        std::string contents;
        {
            QPDF q;
            q.processFile(input.string().c_str());
            QPDFAcroFormDocumentHelper form(q);
            // Every /Sig field whose value is a dictionary overwrites `contents`, so the last such
            // field in qpdf's field order wins. Signature fields that were never signed have no
            // dictionary value and are skipped.
            for (auto& field : form.getFormFields())
                if (field.getFieldType() == "/Sig" && field.getValue().isDictionary())
                    contents = field.getValue().getKey("/Contents").getStringValue();
        }
        if (contents.empty())
            throw std::runtime_error("no signature in " + input.string());

        // The fetch is timed once, before the loop, so the repeated runs measure only local work
        // on the material already held in `entry`.
        auto start = Clock::now();
        const auto evidence = pdfsign::read_signature_evidence(pdfsign::DerBytes(contents.begin(), contents.end()));
        // `entry` pairs the raw /Contents with the collected certificates, OCSP responses and
        // CRLs. Every run reuses it unchanged.
        pdfsign::DssSignature entry{contents, pdfsign::collect_validation_data(pdfsign::chain_requests(evidence))};
        const double collect_ms = ms_since(start);

        std::vector<double> copy_ms, dss_ms;
        // The output name is fixed and sits beside the input, so each run overwrites the previous
        // run's file.
        const std::filesystem::path out_path = input.parent_path() / "ltv_bench_out.pdf";
        for (int i = 0; i < runs; ++i) {
            // Each run reopens the input and starts a new output, so every DSS update is appended
            // to a plain copy of the signed file rather than on top of the previous run's update.
            pdfsign::InputFile in(input);
            pdfsign::TempOutput out(out_path);
            start = Clock::now();
            // The callback ignores the bytes passed to it. The copy time covers the whole input
            // and the flush to disk.
            pdfsign::copy_prefix(in, in.size(), out, [](const unsigned char*, std::size_t) {});
            out.flush_to_disk();
            copy_ms.push_back(ms_since(start));

            start = Clock::now();
            // The update is planned from the copy as flushed, then appended, flushed again and
            // read back by `check_dss`. All of this falls inside one timing.
            const std::string update = pdfsign::plan_dss_update(*out.reader(), {entry});
            out.append(update);
            out.flush_to_disk();
            pdfsign::check_dss(*out.reader(), {entry});
            dss_ms.push_back(ms_since(start));
        }
        // Sizes are in decimal megabytes (1e6 bytes).
        std::printf("%s: %.1f MB; items %zu certs, %zu OCSP, %zu CRL\n", input.filename().c_str(),
                    static_cast<double>(std::filesystem::file_size(input)) / 1e6, entry.material.certificates.size(),
                    entry.material.ocsp_responses.size(), entry.material.crls.size());
        std::printf("  fetch from local services (once):   %8.1f ms\n", collect_ms);
        std::printf("  copy of the signed file (median):   %8.1f ms\n", median(copy_ms));
        std::printf("  build + append + check DSS (median): %8.1f ms  (min %.1f, max %.1f, %d runs)\n",
                    median(dss_ms), *std::min_element(dss_ms.begin(), dss_ms.end()),
                    *std::max_element(dss_ms.begin(), dss_ms.end()), runs);
    } catch (const std::exception& e) {
        std::cerr << "ltv_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
