// The signatures dialog offers a new document time stamp when the newest
// time stamp's authority expires within a year, in the window's language,
// and says nothing otherwise.
#include "long_term_offer.h"
#include "signatures_dialog.h"
#include "verification_report.h"

#include "quillora_gui_test_main.h"

#include <QLabel>
#include <QObject>
#include <QTest>

#include <ctime>

using namespace quillora;
namespace v = pdfsign::verify;

namespace {

// Builds a valid document with one signature in one revision. Its time stamp is present, valid and
// trusted, so the only thing a test varies is when the stamping authority's validity ends.
v::DocumentResult stamped_document(std::time_t authority_until) {
    v::SignatureResult s;
    s.field_name = "Sig1";
    s.byte_range = {0, 10, 20, 100};
    s.verdict = v::Verdict::Valid;
    s.structure_ok = s.digest_ok = s.signature_ok = true;
    s.timestamp.present = s.timestamp.valid = s.timestamp.trusted = true;
    // The stamp is dated an hour before now, so it always lies in the past, whatever the
    // authority's end date.
    s.timestamp.time = std::time(nullptr) - 3600;
    s.timestamp.authority_valid_until = authority_until;
    v::DocumentResult d;
    d.file = "contract.pdf";
    d.readable = true;
    d.revision_count = 1;
    d.verdict = v::Verdict::Valid;
    d.signatures.push_back(s);
    return d;
}

} // namespace

class LongTermOfferWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void the_dialog_offers_a_new_time_stamp_in_both_languages() {
        // 100 days from now falls inside the one-year window, so the offer must appear.
        const std::time_t until = std::time(nullptr) + 100 * 24 * 3600;
        // The expected date comes from the same formatter the dialog uses, so the check does not
        // depend on the date format or the time zone.
        const std::string date = verification_time_text(until);
        for (const auto& [language, words] : std::vector<std::pair<std::string, std::string>>{
                 {"en", "expires on " + date}, {"cs", "končí " + date}}) {
            // A fresh dialog is built for each language from the same document; the language code
            // is the last constructor argument.
            SignaturesDialog dialog(nullptr, "contract.pdf", stamped_document(until), language);
            QVERIFY(!dialog.long_term_label->isHidden());
            const std::string text = dialog.long_term_label->text().toStdString();
            QVERIFY2(text.find(words) != std::string::npos, text.c_str());
            // Both languages must also name the command-line extension that adds the new stamp.
            QVERIFY2(text.find("quillora-sign --extend --lta") != std::string::npos, text.c_str());
        }
        // 3000 days is well over a year away, so no offer is made and the label stays hidden.
        SignaturesDialog far(nullptr, "contract.pdf", stamped_document(std::time(nullptr) + 3000 * 24 * 3600), "en");
        QVERIFY(far.long_term_label->isHidden());
    }
};

QUILLORA_GUI_TEST_MAIN(LongTermOfferWindowTest)
#include "test_long_term_offer_window.moc"
