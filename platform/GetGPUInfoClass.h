#pragma once

// Graphics adapters of the machine, read from sysfs: every PCI device of the
// display class (0x03xxxx) under <root>/bus/pci/devices.

#include <QList>
#include <QString>
#include <QStringList>

struct GpuAdapter {
    QString address;        // PCI address, the folder's name
    unsigned vendorId = 0;
    unsigned deviceId = 0;
    qint64 videoMemory = -1; // bytes, when the driver offers it (amdgpu); else -1
    QString description;    // from pci.ids when installed, else the ids in hex
};

class GetGPUInfoClass
{
public:
    static constexpr const char* kSysfsRoot = "/sys";

    // The pci.ids files looked for, in order (Debian's pci.ids, then hwdata).
    static QStringList defaultPciIdsFiles();

    // Adapters in address order. sysfsRoot and pciIdsFiles are parameters so
    // that tests can use a fake tree.
    static QList<GpuAdapter> adapters(const QString& sysfsRoot = QString::fromLatin1(kSysfsRoot),
                                      const QStringList& pciIdsFiles = defaultPciIdsFiles());

    // True when at least one adapter was found; stores their number through
    // count when it is not null. With more than one, logs each adapter.
    static bool getGPU(int* count, const QString& sysfsRoot = QString::fromLatin1(kSysfsRoot),
                       const QStringList& pciIdsFiles = defaultPciIdsFiles());

    GetGPUInfoClass() = delete;
};
