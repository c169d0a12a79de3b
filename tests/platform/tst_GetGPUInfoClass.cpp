/*
 * Checks the listing of display adapters against a made-up sysfs tree, so the results do not
 * depend on the hardware of the machine. The fixture writes one folder per PCI device and a small
 * pci.ids into a temporary folder, and the tests pass that root and the list of id files to the
 * calls. They cover the count, the names and memory sizes, and a root that does not exist.
 */
#include "platform/GetGPUInfoClass.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The file is closed when the function returns, so its content is complete for the next reader. A
// failed ASSERT leaves only this helper, and the calling test runs on.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A fake sysfs tree: a host bridge and a network card, plus the given
// display devices (class, vendor, device, VRAM or empty).
struct FakeSysfs {
    struct Device {
        const char* address;
        const char* pciClass;
        const char* vendor;
        const char* device;
        const char* vram;
    };
    explicit FakeSysfs(const QList<Device>& displays)
    {
        // These two are in every tree, so the case with no displays expects 0 although two devices
        // exist.
        QList<Device> all = {{"0000:00:00.0", "0x060000", "0x8086", "0x1237", ""},
                             {"0000:00:03.0", "0x020000", "0x8086", "0x100e", ""}};
        all += displays;
        for (const Device& d : all) {
            const QString folder = dir.filePath(QStringLiteral("bus/pci/devices/") + d.address);
            QDir().mkpath(folder);
            writeFile(folder + "/class", QByteArray(d.pciClass) + "\n");
            writeFile(folder + "/vendor", QByteArray(d.vendor) + "\n");
            writeFile(folder + "/device", QByteArray(d.device) + "\n");
            // An empty string writes no file at all, which is a different case from a file with
            // unreadable content.
            if (*d.vram)
                writeFile(folder + "/mem_info_vram_total", QByteArray(d.vram) + "\n");
        }
        // In pci.ids a vendor starts the line, a device has one tab and a subsystem two. The
        // two-tab line must not be taken for a device.
        writeFile(dir.filePath("pci.ids"), "# comment\n"
                                           "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                           "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                                           "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                                           "10de  NVIDIA Corporation\n"
                                           "\t1b80  GP104 [GeForce GTX 1080]\n");
    }
    QString root() const { return dir.path(); }
    // The first path does not exist, so a name is found only if the search goes on to the second.
    QStringList ids() const { return {dir.filePath("missing.ids"), dir.filePath("pci.ids")}; }
    // Deletes the tree when the fixture goes, so the fixture must outlive the calls that read it.
    QTemporaryDir dir;
};

} // namespace

TEST(GpuAdapters, CountsDisplayClassDevicesOnly)
{
    // Classes 0x030000 and 0x038000 both fall under the PCI display class 0x03, so the last case
    // expects 2.
    const struct {
        const char* name;
        QList<FakeSysfs::Device> displays;
        int expected;
    } cases[] = {
        {"none", {}, 0},
        {"one", {{"0000:01:00.0", "0x030000", "0x10de", "0x1b80", ""}}, 1},
        {"two", {{"0000:01:00.0", "0x030000", "0x10de", "0x1b80", ""}, {"0000:02:00.0", "0x038000", "0x1002", "0x73bf", "17163091968"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs(c.displays);
        // Starts at -1 so that a result of 0 must have been written by the call.
        int count = -1;
        EXPECT_EQ(GetGPUInfoClass::getGPU(&count, sysfs.root(), sysfs.ids()), c.expected > 0);
        EXPECT_EQ(count, c.expected);
        // The count is optional; with null the return value still tells whether an adapter was
        // found.
        EXPECT_EQ(GetGPUInfoClass::getGPU(nullptr, sysfs.root(), sysfs.ids()), c.expected > 0);
    }
}

TEST(GpuAdapters, NamesFromPciIdsAndMemoryWhereOffered)
{
    FakeSysfs sysfs({{"0000:01:00.0", "0x030000", "0x10de", "0x1b80", ""},
                     {"0000:02:00.0", "0x038000", "0x1002", "0x73bf", "17163091968"},
                     {"0000:03:00.0", "0x030200", "0x1234", "0x1111", "junk"}});
    const QList<GpuAdapter> adapters = GetGPUInfoClass::adapters(sysfs.root(), sysfs.ids());
    ASSERT_EQ(adapters.size(), 3);
    EXPECT_EQ(adapters[0].description, "NVIDIA Corporation GP104 [GeForce GTX 1080]");
    // No memory file gives -1, as does the "junk" content of the third device below.
    EXPECT_EQ(adapters[0].videoMemory, -1);
    EXPECT_EQ(adapters[1].description,
              "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    // Larger than 32 bits can hold (4294967295), so the size must stay 64-bit from file to result.
    EXPECT_EQ(adapters[1].videoMemory, 17163091968LL);
    EXPECT_EQ(adapters[1].vendorId, 0x1002u);
    EXPECT_EQ(adapters[2].description, "PCI 1234:1111"); // unknown vendor, no pci.ids entry
    EXPECT_EQ(adapters[2].videoMemory, -1);
    // Without any pci.ids file the ids stand in for the name.
    EXPECT_EQ(GetGPUInfoClass::adapters(sysfs.root(), {}).at(0).description, "PCI 10de:1b80");
}

TEST(GpuAdapters, MissingTreeMeansNoAdapter)
{
    int count = -1;
    EXPECT_FALSE(GetGPUInfoClass::getGPU(&count, "/nonexistent-sysfs-root", {}));
    // On failure the count is still written, as 0.
    EXPECT_EQ(count, 0);
}
