#include "pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

namespace {

bool writeQrc(const QString &qrcFile, const QString &outputDir, const QStringList &texts)
{
    QFile file(qrcFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"/images\">\n";
    // Pictures are stored as they are; only the texts are worth compressing.
    for (const Picture &picture : pictures())
        out << "        <file alias=\"" << picture.path << "\" compression-algorithm=\"none\">"
            << QDir(outputDir).absoluteFilePath(picture.path) << "</file>\n";
    for (const QString &text : texts)
        out << "        <file alias=\"tarnwick/" << QFileInfo(text).fileName() << "\">"
            << QFileInfo(text).absoluteFilePath() << "</file>\n";
    out << "    </qresource>\n</RCC>\n";
    return out.status() == QTextStream::Ok && file.flush();
}

} // namespace

// Draws every picture of the resource tree into an output folder and writes the resource
// list that compiles them, with the given text files, into the program.
// Usage: artwork OUTPUT_DIR QRC_FILE TEXT_FILE...
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: artwork OUTPUT_DIR QRC_FILE TEXT_FILE...\n");
        return 2;
    }
    const QString outputDir = args.at(1);
    for (const Picture &picture : pictures()) {
        const QString path = QDir(outputDir).absoluteFilePath(picture.path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!picture.draw().save(path, "PNG")) {
            std::fprintf(stderr, "artwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (!writeQrc(args.at(2), outputDir, args.mid(3))) {
        std::fprintf(stderr, "artwork: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
