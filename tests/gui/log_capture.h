// Reads what the "Quillora" logger wrote to its file since the last look, so
// tests can count warnings written through the real logger.
#pragma once

#include "logging.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace quillora::test {

class LogCapture {
  public:
    LogCapture() {
        setup_logging(false, {"test runtime", "test toolkit", false});
        skip_to_end();
    }
    ~LogCapture() { shutdown_logging(); }

    void skip_to_end() { offset_ = file_size(); }

    /// Lines written since the last call (or since skip_to_end).
    QStringList new_lines() {
        QFile file(QString::fromStdString(log_file_path().string()));
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        file.seek(offset_);
        const QString text = QString::fromUtf8(file.readAll());
        offset_ = file.pos();
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
            lines << line;
        return lines;
    }

    /// New lines at WARNING level.
    QStringList new_warnings() {
        QStringList warnings;
        for (const QString& line : new_lines())
            if (line.contains("[WARNING]"))
                warnings << line;
        return warnings;
    }

  private:
    qint64 file_size() const {
        QFile file(QString::fromStdString(log_file_path().string()));
        return file.exists() ? file.size() : 0;
    }
    qint64 offset_ = 0;
};

} // namespace quillora::test
