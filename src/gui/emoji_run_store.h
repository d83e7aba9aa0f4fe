// Emoji runs measured and drawn at an earlier start, kept in a cache file.
// Qt decodes a colour emoji's PNG image each time it builds the glyph's
// metrics, bounds or image, for every size: at a window's start that was a
// fifth of the work before its first frame. A store read at start hands the
// runs' sizes and pictures back without touching the emoji font's glyphs.
//
// What a stored run looks like depends on Qt and on the emoji font: the
// whole store belongs to one fingerprint of the two, and a file written
// under another fingerprint is not read. Keys name everything else (text,
// font, device pixel ratio, sub-pixel position, colour). The file is only a
// cache: one that is missing, damaged or foreign reads as an empty store.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QFont;

namespace quillora {

struct EmojiRunMetrics {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

/// A run drawn into an image; `offset` leads from the whole pixels of the
/// run's baseline start to the image's top left.
struct EmojiRunImage {
    QImage image;
    QPoint offset;
};

class EmojiRunStore {
  public:
    /// A store that reads and writes no file.
    EmojiRunStore() = default;
    /// Reads `path` when it was written under the fingerprint `fingerprint`
    /// gives; save() writes it back. The fingerprint is asked for only when
    /// there is a file to read or to write: a first start, with no file yet,
    /// opens no font for it before its window is up.
    EmojiRunStore(QString path, std::function<QByteArray()> fingerprint);

    std::optional<EmojiRunMetrics> metrics(const QString& key) const;
    std::optional<EmojiRunImage> image(const QString& key) const;
    void add_metrics(const QString& key, const EmojiRunMetrics& metrics);
    void add_image(const QString& key, const EmojiRunImage& image);

    /// Writes the file (atomically) when something was added since it was
    /// read or last saved. False when the write failed; the store is kept.
    bool save();

    /// How many runs the file held when it was read.
    int loaded() const noexcept { return loaded_; }

  private:
    void read();
    const QByteArray& fingerprint();

    QString path_;
    std::function<QByteArray()> fingerprint_source_;
    std::optional<QByteArray> fingerprint_;
    QHash<QString, EmojiRunMetrics> metrics_;
    QHash<QString, EmojiRunImage> images_;
    bool dirty_ = false;
    int loaded_ = 0;
};

/// Qt's version and the identity of the font the emoji family resolves to
/// (its family and its 'head' table: revision, checksum, dates).
QByteArray emoji_font_fingerprint(const QFont& emoji_font);

} // namespace quillora
