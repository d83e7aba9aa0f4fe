/*
 * Reads and writes a binary cache of emoji run metrics and images. The file holds a magic tag, a
 * format number and a fingerprint, then a counted list of metrics and a counted list of raw
 * premultiplied ARGB images. read(), run once from the constructor, takes the file only when every
 * field parses, the fingerprint matches and nothing trails. add_metrics and add_image mark the
 * store dirty, and save() rewrites everything through QSaveFile.
 */
#include "emoji_run_store.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QRawFont>
#include <QSaveFile>

#include <cmath>
#include <cstring>
#include <utility>

namespace quillora {

namespace {

// Written and compared without its terminating NUL: sizeof MAGIC - 1 is 8 bytes.
constexpr char MAGIC[] = "QLEMRUNS";
// read() compares for equality, so changing this makes every older file read as empty.
constexpr quint32 FORMAT = 1;
// A window holds a few dozen runs: anything far past that is not our file.
constexpr qint64 MAX_FILE_BYTES = 16 * 1024 * 1024;
// save() refuses to write more entries than this, so every file it writes can be read back.
constexpr quint32 MAX_ENTRIES = 4096;
// add_image drops larger images and read_image rejects them, bounding one pixel block at 2048 ×
// 2048 × 4 bytes.
constexpr qint32 MAX_SIDE = 2048;

// Pixels as they are, not PNG: decoding images is what the store saves.
void write_image(QDataStream& out, const EmojiRunImage& run) {
    // Stored bytes are always 4 per pixel, in the format read_image builds its images in.
    const QImage image = run.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out << qint32(run.offset.x()) << qint32(run.offset.y()) << qint32(image.width())
        << qint32(image.height()) << double(image.devicePixelRatio());
    QByteArray pixels;
    // Row by row through constScanLine: a 3 × 2 image gives 2 rows of 12 bytes, 24 in all.
    const qsizetype row = qsizetype(image.width()) * 4;
    pixels.reserve(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
    out << pixels;
}

std::optional<EmojiRunImage> read_image(QDataStream& in) {
    qint32 ox = 0, oy = 0, width = 0, height = 0;
    double dpr = 0;
    QByteArray pixels;
    in >> ox >> oy >> width >> height >> dpr >> pixels;
    // The pixel block must match exactly: a 10 × 12 image needs 480 bytes, and 479 or 481 rejects
    // the entry.
    if (in.status() != QDataStream::Ok || width <= 0 || height <= 0 || width > MAX_SIDE ||
        height > MAX_SIDE || !std::isfinite(dpr) || dpr <= 0 || dpr > 16 ||
        pixels.size() != qsizetype(width) * height * 4)
        return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Allocation can fail and give a null image.
    if (image.isNull())
        return std::nullopt;
    const qsizetype row = qsizetype(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + row * y, static_cast<std::size_t>(row));
    image.setDevicePixelRatio(dpr);
    return EmojiRunImage{std::move(image), QPoint(ox, oy)};
}

} // namespace

EmojiRunStore::EmojiRunStore(QString path, std::function<QByteArray()> fingerprint)
    : path_(std::move(path)), fingerprint_source_(std::move(fingerprint)) {
    read();
}

// The source runs at most once per store, and only when read() gets past the magic or save()
// writes.
const QByteArray& EmojiRunStore::fingerprint() {
    if (!fingerprint_)
        fingerprint_ = fingerprint_source_ ? fingerprint_source_() : QByteArray();
    return *fingerprint_;
}

void EmojiRunStore::read() {
    QFile file(path_);
    // A missing, unreadable or oversized file leaves the store empty and asks for no fingerprint.
    if (path_.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_BYTES)
        return;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    char magic[sizeof MAGIC - 1];
    if (in.readRawData(magic, sizeof magic) != int(sizeof magic) ||
        std::memcmp(magic, MAGIC, sizeof magic) != 0)
        return;
    quint32 format = 0;
    QByteArray fingerprint;
    in >> format >> fingerprint;
    // The fingerprint is checked last, so the source is asked only when the header parsed.
    if (in.status() != QDataStream::Ok || format != FORMAT || fingerprint != this->fingerprint())
        return;

    // All or nothing: a file cut short or damaged anywhere is not used.
    QHash<QString, EmojiRunMetrics> metrics;
    QHash<QString, EmojiRunImage> images;
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > MAX_ENTRIES)
        return;
    // insert() keeps the last of any duplicate keys.
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        EmojiRunMetrics m;
        in >> key >> m.width >> m.ascent >> m.descent;
        if (in.status() != QDataStream::Ok || !std::isfinite(m.width) || !std::isfinite(m.ascent) ||
            !std::isfinite(m.descent))
            return;
        metrics.insert(key, m);
    }
    in >> count;
    if (in.status() != QDataStream::Ok || count > MAX_ENTRIES)
        return;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        in >> key;
        auto image = read_image(in);
        if (!image)
            return;
        images.insert(key, std::move(*image));
    }
    // Trailing bytes reject the whole file.
    if (!in.atEnd())
        return;
    // Counts entries after duplicate keys collapsed, metrics and images together.
    loaded_ = static_cast<int>(metrics.size() + images.size());
    metrics_ = std::move(metrics);
    images_ = std::move(images);
}

std::optional<EmojiRunMetrics> EmojiRunStore::metrics(const QString& key) const {
    if (const auto it = metrics_.constFind(key); it != metrics_.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<EmojiRunImage> EmojiRunStore::image(const QString& key) const {
    if (const auto it = images_.constFind(key); it != images_.constEnd())
        return *it;
    return std::nullopt;
}

void EmojiRunStore::add_metrics(const QString& key, const EmojiRunMetrics& metrics) {
    metrics_.insert(key, metrics);
    dirty_ = true;
}

void EmojiRunStore::add_image(const QString& key, const EmojiRunImage& image) {
    // A null or oversized image is dropped without marking the store dirty.
    if (image.image.isNull() || image.image.width() > MAX_SIDE || image.image.height() > MAX_SIDE)
        return;
    images_.insert(key, image);
    dirty_ = true;
}

bool EmojiRunStore::save() {
    // Nothing new, or no file: counts as success.
    if (!dirty_ || path_.isEmpty())
        return true;
    // Writing more would give a file read() rejects.
    if (metrics_.size() > qsizetype(MAX_ENTRIES) || images_.size() > qsizetype(MAX_ENTRIES))
        return false;
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        return false;
    // QSaveFile writes a temporary file and replaces the old one only on commit(), so a failed
    // save leaves the earlier file whole.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    out.writeRawData(MAGIC, sizeof MAGIC - 1);
    out << FORMAT << fingerprint();
    out << quint32(metrics_.size());
    for (auto it = metrics_.constBegin(); it != metrics_.constEnd(); ++it)
        out << it.key() << it->width << it->ascent << it->descent;
    out << quint32(images_.size());
    for (auto it = images_.constBegin(); it != images_.constEnd(); ++it) {
        out << it.key();
        write_image(out, *it);
    }
    // On failure dirty_ stays set, so a later save() tries again.
    if (out.status() != QDataStream::Ok || !file.commit())
        return false;
    dirty_ = false;
    return true;
}

QByteArray emoji_font_fingerprint(const QFont& emoji_font) {
    // Qt's version, a newline, the family, style name and raw 'head' table bytes, each run of text
    // ended by a newline.
    QByteArray fingerprint(qVersion());
    fingerprint += '\n';
    // The 'head' table names the font's revision, checksum and creation and
    // modification dates: a new version of the same family differs there.
    const QRawFont raw = QRawFont::fromFont(emoji_font);
    fingerprint += raw.familyName().toUtf8() + '\n' + raw.styleName().toUtf8() + '\n';
    fingerprint += raw.fontTable("head");
    return fingerprint;
}

} // namespace quillora
