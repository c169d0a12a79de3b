#include "remix/MaterialLibraryUtil.h"

#include "remix/ProducerGroup.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <random>

std::string MyDiy_generateUUID()
{
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::array<unsigned, 10> values{};
    for (unsigned& value : values)
        value = byte(generator);
    return formatGeneratedUUID(values);
}

std::string formatGeneratedUUID(const std::array<unsigned, 10>& values)
{
    static const int widths[10] = {8, 0, 4, 0, 4, 0, 2, 0, 2, 0};
    std::string text;
    char part[16];
    for (int i = 0; i < 10; ++i) {
        std::snprintf(part, sizeof part, "%0*x", widths[i], values[i] & 0xffu);
        text += part;
    }
    return text;
}

void listImageFilesInDirectory(const QString& folder, QList<QString>& extensions, ProducerGroup& group)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (!extensions.contains(file.suffix().toLower()))
            continue;
        ProducerClip clip(file.fileName().toUtf8().toStdString(), file.absoluteFilePath().toUtf8().toStdString());
        group.addClip(clip);
    }
}
