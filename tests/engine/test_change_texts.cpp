// Every change the verifier can name has its line in both languages, with
// all it names filled in.
#include "verification_report.h"

#include <gtest/gtest.h>

#include <set>

namespace v = pdfsign::verify;

namespace {

// A change of `code` with every member set, so that a text that drops one
// of those it should name is caught.
std::vector<v::Change> samples(v::ChangeCode code) {
    v::Change c;
    c.code = code;
    c.object = 11;
    c.page = 2; // page 3
    c.field = "Sig1";
    c.key = "/Rotate";
    c.type = "Text";
    c.error = "no such object";
    std::vector<v::Change> out;
    if (code == v::ChangeCode::SignatureAdded || code == v::ChangeCode::EmptySignatureFieldAdded) {
        for (bool visible : {true, false}) {
            c.visible = visible;
            out.push_back(c);
        }
    } else if (code == v::ChangeCode::ObjectDeleted || code == v::ChangeCode::FieldRemoved) {
        for (int role = 0; role <= static_cast<int>(v::ObjectRole::DocumentInfo); ++role) {
            c.role = static_cast<v::ObjectRole>(role);
            out.push_back(c);
        }
    } else if (code == v::ChangeCode::ObjectChanged) {
        for (const char* type : {"", "stream", "XObject"}) {
            c.type = type;
            out.push_back(c);
        }
    } else {
        out.push_back(c);
    }
    return out;
}

} // namespace

TEST(VerificationReportChanges, EveryCodeHasATextInBothLanguages) {
    std::set<std::string> codes;
    for (v::ChangeCode code : v::all_change_codes()) {
        const std::string name = v::change_code(code);
        SCOPED_TRACE(name);
        EXPECT_TRUE(codes.insert(name).second) << "two codes named " << name;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        for (const v::Change& c : samples(code)) {
            SCOPED_TRACE(v::object_role_code(c.role) + std::string(" ") + c.type + (c.visible ? " visible" : ""));
            const std::string en = quillora::verification_change_text(c, "en");
            const std::string cs = quillora::verification_change_text(c, "cs");
            EXPECT_EQ(en, v::change_english(c));
            EXPECT_FALSE(cs.empty());
            for (const std::string& text : {en, cs}) {
                EXPECT_EQ(text.find('{'), std::string::npos) << text;
                EXPECT_EQ(text.find("[change_"), std::string::npos) << text;
            }
            if (code != v::ChangeCode::MoreChanges) {
                EXPECT_NE(cs, en);
            }
            // What the English line names, the Czech one names too.
            for (const std::string& part : {std::string("11"), std::string("3"), c.field, c.key, c.type, c.error})
                if (!part.empty() && part != "stream" && en.find(part) != std::string::npos) {
                    EXPECT_NE(cs.find(part), std::string::npos) << part << " in " << cs;
                }
        }
    }
    EXPECT_EQ(codes.size(), v::all_change_codes().size());
    EXPECT_EQ(codes.count("annotation_changed") + codes.count("signature_value_changed") + codes.count("object_changed") +
                  codes.count("encryption_changed"),
              4u);
}

TEST(VerificationReportChanges, AnObjectNamedByNumberSaysWhatItWas) {
    v::Change c;
    c.code = v::ChangeCode::ObjectDeleted;
    c.object = 10;
    c.role = v::ObjectRole::Page;
    c.page = 0;
    EXPECT_EQ(quillora::verification_change_text(c, "en"), "object 10 (page 1) was deleted");
    EXPECT_EQ(quillora::verification_change_text(c, "cs"), "objekt 10 (strana 1) byl smazán");
    c.code = v::ChangeCode::FieldRemoved;
    c.object = 20;
    c.role = v::ObjectRole::Field;
    c.field = "Author";
    EXPECT_EQ(quillora::verification_change_text(c, "en"), "form field object 20 (field \"Author\") removed from the form");
    EXPECT_EQ(quillora::verification_change_text(c, "cs"), "z formuláře bylo odstraněno pole, objekt 20 (pole „Author“)");
}
