// The configuration pages driven through their component names; what they store is read
// back with the sqlite3 shell and from "history.ini".
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "orvanta/console/console_fixture.h"

namespace orvanta {
namespace {

class ConfigPagesTest : public test::MainFormTest {
protected:
    TMainForm& Started() {
        TMainForm& form = Form();
        EXPECT_EQ(form.FormCreate({}), CreationEnd::Completed);
        return form;
    }
    void Type(const char* edit, const QString& text) { Child<QLineEdit>(edit)->setText(text); }
    void Press(const char* button) { Child<QPushButton>(button)->click(); }
    bool Enabled(const char* name) { return Child<QWidget>(name)->isEnabled(); }
};

TEST_F(ConfigPagesTest, TheParameterPageStoresAnAddressAndACheckedPort) {
    TMainForm& form = Started();
    form.ShowSheet("SysParameterSheet");
    auto* address = Child<QComboBox>("spSkinComboBox1");
    EXPECT_EQ(address->currentText(), "127.0.0.1");
    EXPECT_FALSE(Enabled("spSkinComboBox1"));
    EXPECT_FALSE(Enabled("spSkinButton2"));

    Press("spSkinButton1");
    EXPECT_TRUE(Enabled("spSkinSpinEdit1"));
    ASSERT_EQ(address->count(), 2);
    EXPECT_EQ(address->itemText(0), "192.0.2.7");
    EXPECT_EQ(address->currentText(), "127.0.0.1");

    address->setCurrentText("");
    Press("spSkinButton2");
    EXPECT_EQ(boxes_.Last(), "Please enter Local IP.");
    EXPECT_TRUE(Enabled("spSkinButton2")) << "the fields stay editable";

    // A port out of range is refused before anything is written or used.
    for (const char* port : {"0", "65536", "50x", "-5"}) {
        address->setCurrentText("192.0.2.7");
        Type("spSkinSpinEdit1", port);
        Press("spSkinButton2");
        EXPECT_EQ(boxes_.Last(), "Please enter a Local Port from 1 to 65535.") << port;
        EXPECT_EQ(Sql("select LocalIP || ':' || LocalPort from SysParameter"), "127.0.0.1:0") << port;
        EXPECT_EQ(form.Control().GetSettings().GetLocalIp(), "127.0.0.1") << port;
    }

    const std::size_t shown = boxes_.shown.size();
    Type("spSkinSpinEdit1", "5080");
    Press("spSkinButton2");
    EXPECT_EQ(boxes_.shown.size(), shown) << "a save that succeeds says nothing";
    EXPECT_EQ(Sql("select LocalIP || ':' || LocalPort from SysParameter"), "192.0.2.7:5080");
    EXPECT_EQ(form.Control().GetSettings().GetLocalIp(), "192.0.2.7") << "the address is used at once";
    EXPECT_NE(form.Control().GetSettings().GetSipPort(), 5080) << "the port waits for the next start";
    EXPECT_FALSE(Enabled("spSkinSpinEdit1"));
    EXPECT_TRUE(Enabled("spSkinButton1"));

    // A failed write changes nothing in memory either.
    Sql("drop table SysParameter; create view SysParameter as select '127.0.0.1' as LocalIP, 1 as LocalPort");
    Press("spSkinButton1");
    address->setCurrentText("127.0.0.1");
    Press("spSkinButton2");
    EXPECT_EQ(boxes_.Last().rfind("write data error: ", 0), 0u) << boxes_.Last();
    EXPECT_EQ(form.Control().GetSettings().GetLocalIp(), "192.0.2.7");
}

TEST_F(ConfigPagesTest, TheVolumeControlWritesTheDevicesVolumeToTheFileAndToMemory) {
    TMainForm& form = Started();
    form.ShowSheet("SysParameterSheet");
    auto* devices = Child<QComboBox>("spSkinComboBox4");
    auto* volume = Child<QSlider>("RzTrackBar1");
    ASSERT_EQ(devices->currentText(), "Null Input");
    EXPECT_EQ(volume->value(), 10);
    EXPECT_EQ(Child<QLabel>("spSkinLabel50")->text(), "Volume(10):");

    volume->setValue(15);
    EXPECT_EQ(platform::IniFile(folder_ + "history.ini").ReadInteger("MicrophoneVolume", "Null Input", -1), 15);
    EXPECT_EQ(form.Control().GetMicrophoneVolume("Null"), 15) << "a shortened name finds the entry";
    EXPECT_EQ(Child<QLabel>("spSkinLabel50")->text(), "Volume(15):");
    EXPECT_EQ(form.Control().FindCaptureDeviceIndex("Null Input"), 0);
    EXPECT_EQ(form.Control().FindCaptureDeviceIndex("null input"), -1);

    // Showing the page again shows the stored volume without writing it.
    form.ShowSheet("LoginSheet");
    form.ShowSheet("SysParameterSheet");
    EXPECT_EQ(volume->value(), 15);
}

}  // namespace
}  // namespace orvanta
