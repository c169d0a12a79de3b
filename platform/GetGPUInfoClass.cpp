/*
 * Finds display adapters by walking the PCI device folders of a sysfs tree and keeping those whose
 * class code has base class 3. Each one's ids and memory size come from small one-line files in
 * its folder, and its readable name from a text search in a pci.ids file. getGPU works on the list
 * that adapters builds, and adapters calls pciName once per adapter found. No state is kept
 * between calls, so each call reads the tree again.
 */
#include "platform/GetGPUInfoClass.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

// Gives an empty string when the file cannot be opened, which hexValue then turns into 0 with ok
// false. The trim removes the newline that ends a sysfs attribute.
QString readLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readLine()).trimmed();
}

unsigned hexValue(const QString& text, bool* ok = nullptr)
{
    return text.toUInt(ok, 16);
}

// Vendor and device names from the first readable pci.ids: vendor lines start
// at column 0, their devices follow indented by one tab.
QString pciName(const QStringList& files, unsigned vendor, unsigned device)
{
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        // Ids in pci.ids are four lowercase hex digits, so the number is padded to match: 0x2a is
        // looked for as "002a".
        const QString vendorHex = QStringLiteral("%1").arg(vendor, 4, 16, QLatin1Char('0'));
        const QString deviceHex = QStringLiteral("%1").arg(device, 4, 16, QLatin1Char('0'));
        QString vendorName;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (!line.startsWith(QLatin1Char('\t'))) {
                if (!vendorName.isEmpty())
                    break; // past our vendor's devices
                // Four digits and two spaces come before the name, hence mid(6); a device line has
                // a tab as well, hence mid(7) below.
                if (line.startsWith(vendorHex + QLatin1String("  ")))
                    vendorName = line.mid(6).trimmed();
                continue;
            }
            // Lines with two tabs are subsystem entries under a device; their ids must not be
            // taken for device ids.
            if (!vendorName.isEmpty() && !line.startsWith(QLatin1String("\t\t"))
                && line.mid(1).startsWith(deviceHex + QLatin1String("  ")))
                return vendorName + QLatin1Char(' ') + line.mid(7).trimmed();
        }
        if (!vendorName.isEmpty())
            return vendorName + QStringLiteral(" device %1").arg(deviceHex);
        // The first file that opens decides: when it lacks the vendor, later files are not tried.
        return {};
    }
    return {};
}

} // namespace

QStringList GetGPUInfoClass::defaultPciIdsFiles()
{
    return {QStringLiteral("/usr/share/misc/pci.ids"), QStringLiteral("/usr/share/hwdata/pci.ids")};
}

QList<GpuAdapter> GetGPUInfoClass::adapters(const QString& sysfsRoot, const QStringList& pciIdsFiles)
{
    QList<GpuAdapter> result;
    const QDir devices(sysfsRoot + QStringLiteral("/bus/pci/devices"));
    const QStringList names = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString dir = devices.filePath(name);
        bool ok = false;
        const unsigned pciClass = hexValue(readLine(dir + QStringLiteral("/class")), &ok);
        // The top byte of the 24-bit class is the base class: 0x030000 and 0x030200 both give 3
        // and pass, 0x020000 gives 2 and is skipped. A folder without a readable class is skipped
        // too.
        if (!ok || (pciClass >> 16) != 0x03)
            continue;
        GpuAdapter adapter;
        adapter.address = name;
        adapter.vendorId = hexValue(readLine(dir + QStringLiteral("/vendor")));
        adapter.deviceId = hexValue(readLine(dir + QStringLiteral("/device")));
        const QString vram = readLine(dir + QStringLiteral("/mem_info_vram_total"));
        // ok is still true from the class check, so a missing file leaves the default -1, while
        // text that is not a number sets ok false and is reset to -1 below.
        if (!vram.isEmpty())
            adapter.videoMemory = vram.toLongLong(&ok);
        if (!ok)
            adapter.videoMemory = -1;
        adapter.description = pciName(pciIdsFiles, adapter.vendorId, adapter.deviceId);
        if (adapter.description.isEmpty())
            adapter.description = QStringLiteral("PCI %1:%2")
                                      .arg(adapter.vendorId, 4, 16, QLatin1Char('0'))
                                      .arg(adapter.deviceId, 4, 16, QLatin1Char('0'));
        result.append(adapter);
    }
    return result;
}

bool GetGPUInfoClass::getGPU(int* count, const QString& sysfsRoot, const QStringList& pciIdsFiles)
{
    const QList<GpuAdapter> found = adapters(sysfsRoot, pciIdsFiles);
    // Only real display devices are listed (no software renderer), so with
    // several adapters every one of them is logged.
    if (found.size() > 1) {
        for (const GpuAdapter& adapter : found) {
            std::printf("Adapter Name: %s\n", adapter.description.toUtf8().constData());
            qDebug() << "device description:";
            qDebug() << "Device Description: " << adapter.description;
            // Bytes to units of 2^20: 8589934592 is logged as 8192 M.
            if (adapter.videoMemory >= 0)
                qDebug() << "VideoMemory :" << (adapter.videoMemory >> 20) << "M";
            qDebug() << "Device ID: " << adapter.deviceId;
            qDebug() << "Vendor ID: " << adapter.vendorId;
            qDebug() << QString(69, QLatin1Char('='));
        }
        std::fflush(stdout);
    }
    // Written even when nothing was found, so the caller then reads 0.
    if (count)
        *count = int(found.size());
    return !found.isEmpty();
}
