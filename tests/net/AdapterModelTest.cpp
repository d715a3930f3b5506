#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "net/platform/AdapterList.h"

namespace {

namespace fs = std::filesystem;

// A small sysfs and udev tree: the model lookup reads only files, so it is tested on a made-up one.
class AdapterModelTest : public testing::Test {
  protected:
    void SetUp() override {
        // Cases of this file run in parallel in one working folder.
        root = fs::current_path() / ("adapter-model-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "udev");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // An interface whose device directory is `device` (relative to the devices folder).
    fs::path addInterface(const std::string& name, int index, const std::string& device) {
        write(root / "class" / name / "ifindex", std::to_string(index) + "\n");
        if (!device.empty()) {
            fs::create_directories(root / "devices" / device);
            fs::create_directory_symlink(root / "devices" / device, root / "class" / name / "device");
        }
        return root / "devices" / device;
    }

    std::string model(const std::string& name, int index) {
        return adapterModel((root / "class").string(), (root / "udev").string(), name, index);
    }

    fs::path root;
};

TEST_F(AdapterModelTest, PrefersTheUdevDatabaseModel) {
    addInterface("eth0", 2, "pci0/0000:00:03.0");
    write(root / "udev" / "n2", "I:1\nE:ID_MODEL_FROM_DATABASE=82540EM Gigabit Ethernet Controller\n");
    EXPECT_EQ(model("eth0", 2), "82540EM Gigabit Ethernet Controller");
}

TEST_F(AdapterModelTest, TakesAUsbAdaptersProductText) {
    const fs::path usb = addInterface("enx1", 5, "usb1/1-1/1-1:1.0");
    write(usb.parent_path() / "idProduct", "8153\n");
    write(usb.parent_path() / "product", "USB 10/100/1000 LAN\n");
    EXPECT_EQ(model("enx1", 5), "USB 10/100/1000 LAN");
}

TEST_F(AdapterModelTest, FallsBackToTheDriverName) {
    const fs::path device = addInterface("ens3", 3, "pci0/0000:00:04.0");
    fs::create_directories(root / "drivers" / "virtio_net");
    fs::create_directory_symlink(root / "drivers" / "virtio_net", device / "driver");
    EXPECT_EQ(model("ens3", 3), "virtio_net");
}

TEST_F(AdapterModelTest, VirtualOrForeignInterfacesHaveNone) {
    addInterface("veth0", 7, "");
    EXPECT_EQ(model("veth0", 7), "");
    addInterface("eth1", 4, "pci0/0000:00:05.0");
    write(root / "udev" / "n4", "E:ID_MODEL_FROM_DATABASE=Some NIC\n");
    EXPECT_EQ(model("eth1", 9), "");  // another namespace's interface of the same name
    EXPECT_EQ(model("missing", 1), "");
}

}  // namespace
