/*
 * Checks the translation table and the Translator built on it. Every key has exactly the two
 * supported languages and uses placeholders only from a fixed set. Lookups give an unknown key
 * back in square brackets and fill each named placeholder once from the arguments. Unsupported
 * codes fall back to English when a Translator is built, and are ignored when switching. The
 * shared translator behind set_language and t holds one language for the process, so the test that
 * changes it ends by setting English again.
 */
#include "translations.h"

#include <gtest/gtest.h>

using quillora::Translator;

TEST(Translations, EveryEntryHasBothLanguagesAndOnlyKnownPlaceholders) {
    // The table size is pinned, so adding or removing a key means updating this count.
    EXPECT_EQ(quillora::TRANSLATIONS.size(), 310u);
    for (const auto& [key, texts] : quillora::TRANSLATIONS) {
        SCOPED_TRACE(key);
        // Each key must carry exactly two texts, one per language.
        ASSERT_EQ(texts.size(), 2u);
        for (const auto& [code, text] : texts) {
            EXPECT_TRUE(quillora::is_supported_language(code));
            // Takes each '{' and the text up to the next '}' as one placeholder. A '{' with no
            // closing brace makes substr take the rest of the text, which then fails the check.
            for (auto open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
                const std::string placeholder = text.substr(open, text.find('}', open) - open + 1);
                EXPECT_TRUE(placeholder == "{path}" || placeholder == "{error}" ||
                            placeholder == "{filename}" || placeholder == "{seconds}" ||
                            placeholder == "{width}" || placeholder == "{height}" ||
                            placeholder == "{date}" || placeholder == "{token}" || placeholder == "{key}" ||
                            placeholder == "{name}" || placeholder == "{page}" || placeholder == "{count}" ||
                            placeholder == "{done}" || placeholder == "{total}" || placeholder == "{files}" ||
                            placeholder == "{x}" || placeholder == "{y}" || placeholder == "{permissions}" ||
                            placeholder == "{who}" || placeholder == "{others}" || placeholder == "{line}" ||
                            placeholder == "{file}" || placeholder == "{subject}" || placeholder == "{fingerprint}" || placeholder == "{revision}" ||
                            placeholder == "{sequence}" || placeholder == "{object}" || placeholder == "{what}" ||
                            placeholder == "{pages}" || placeholder == "{n}" || placeholder == "{verdict}" ||
                            placeholder == "{signer}" || placeholder == "{changes}" || placeholder == "{level}" ||
                            placeholder == "{trust}" || placeholder == "{badge}" || placeholder == "{pivots}")
                    << placeholder;
            }
        }
    }
}

TEST(Translations, LanguagesInOrder) {
    ASSERT_EQ(quillora::LANGUAGES.size(), 2u);
    EXPECT_EQ(quillora::LANGUAGES[0], std::make_pair(std::string("en"), std::string("English")));
    EXPECT_EQ(quillora::LANGUAGES[1], std::make_pair(std::string("cs"), std::string("Čeština")));
    EXPECT_EQ(quillora::DEFAULT_LANGUAGE, "en");
}

// An unknown key comes back in square brackets whatever the arguments. A placeholder with no
// matching argument stays as written, and arguments with no placeholder are ignored.
TEST(Translations, LookupRules) {
    Translator tr("en");
    EXPECT_EQ(tr.get("no_such_key"), "[no_such_key]");
    EXPECT_EQ(tr.get("no_such_key", {{"path", "x"}}), "[no_such_key]");
    EXPECT_EQ(tr.get("signed_successfully"),
              "PDF was successfully signed!\n\nOutput: {path}\n\nSignature includes timestamp and "
              "is compatible with authorities.");
    EXPECT_EQ(tr.get("signed_successfully", {{"path", "/d/c_signed.pdf"}}),
              "PDF was successfully signed!\n\nOutput: /d/c_signed.pdf\n\nSignature includes "
              "timestamp and is compatible with authorities.");
    EXPECT_EQ(tr.get("success", {{"path", "/x"}}), "Success");
    EXPECT_EQ(tr.get("file_exists_overwrite", {{"name", "a.pdf"}}),
              "File {filename} already exists.\nOverwrite?");
    EXPECT_EQ(tr.get("file_exists_overwrite", {{"filename", "a_signed.pdf"}, {"extra", "1"}}),
              "File a_signed.pdf already exists.\nOverwrite?");
    // An argument value that itself looks like a placeholder is not filled again.
    EXPECT_EQ(tr.get("error_during_signing", {{"error", "{path}"}}),
              "An error occurred during signing:\n\n{path}");
}

TEST(Translations, SuccessWithoutTimestampSaysSo) {
    EXPECT_EQ(Translator("en").get("signed_successfully_no_timestamp", {{"path", "/d/c_signed.pdf"}}),
              "PDF was successfully signed!\n\nOutput: /d/c_signed.pdf\n\nThe signature has no "
              "timestamp (no timestamp server was selected).");
    EXPECT_EQ(Translator("cs").get("signed_successfully_no_timestamp", {{"path", "/d/c_signed.pdf"}}),
              "PDF bylo úspěšně podepsáno!\n\nVýstup: /d/c_signed.pdf\n\nPodpis neobsahuje časové "
              "razítko (nebyl vybrán server časových razítek).");
}

// The constructor turns an unsupported or empty code into en. set_language with such a code keeps
// the current language, cs here.
TEST(Translations, LanguageSwitching) {
    EXPECT_EQ(Translator("de").current_language(), "en");
    EXPECT_EQ(Translator("").current_language(), "en");
    Translator tr("cs");
    EXPECT_EQ(tr.get("app_title"), "Quillora - Digitální podepisování PDF");
    EXPECT_EQ(tr.get("signing_error"),
              "Při podepisování došlo k chybě.\n\nZkontrolujte:\n• Správnost certifikátu a "
              "klíče\n• Heslo k privátnímu klíči (pokud je zašifrovaný)\n• Připojení k internetu "
              "(pro časové razítko)");
    tr.set_language("de");
    tr.set_language("");
    EXPECT_EQ(tr.current_language(), "cs");
    tr.set_language("en");
    EXPECT_EQ(tr.get("app_title"), "Quillora - Digital PDF Signing");
    // These keys read the same in both languages.
    for (const char* key : {"server", "zoom"})
        EXPECT_EQ(Translator("en").get(key), Translator("cs").get(key));
}

// An unknown code leaves the shared language as it was. English is set again at the end so later
// tests start from it.
TEST(Translations, SharedTranslator) {
    quillora::set_language("cs");
    EXPECT_EQ(quillora::get_language(), "cs");
    EXPECT_EQ(quillora::t("private_key"), "Priv. klíč (.pem):");
    quillora::set_language("xx");
    EXPECT_EQ(quillora::get_language(), "cs");
    quillora::set_language("en");
    EXPECT_EQ(quillora::t("private_key"), "Private key (.pem):");
}
