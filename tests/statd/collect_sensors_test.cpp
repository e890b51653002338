// Sensors from a hwmon tree laid out as sysfs lays it out (class/hwmon links
// into devices/, one old-style device with its attributes in the parent):
// tests/data/sys. This machine has no hwmon devices, so the tree is built by
// hand from the attribute names and values of common sensor chips. Smaller
// trees in a temporary directory pin single mapping rules.
#include <gtest/gtest.h>

#include <utility>

#include "statd/collectors.h"
#include "tests/statd/collect_support.h"

using namespace statd;

namespace {

// One expected curve: its name for the legend and its value; "" = absent.
struct Curve {
    std::string name;
    unsigned int value;
};

void expectCurves(const SensorReading& r, const std::vector<Curve>& temps, const std::vector<Curve>& volts,
                  const std::string& what) {
    for (size_t i = 0; i < 3; ++i) {
        const Curve want = i < temps.size() ? temps[i] : Curve{"", 0};
        EXPECT_EQ(r.hasTemp[i], !want.name.empty()) << what << ": temperature " << i;
        EXPECT_EQ(r.tempNames[i], want.name) << what << ": temperature " << i;
        EXPECT_EQ(r.temp[i], want.value) << what << ": temperature " << i;
    }
    for (size_t i = 0; i < 4; ++i) {
        const Curve want = i < volts.size() ? volts[i] : Curve{"", 0};
        EXPECT_EQ(r.hasVolt[i], !want.name.empty()) << what << ": voltage " << i;
        EXPECT_EQ(r.voltNames[i], want.name) << what << ": voltage " << i;
        EXPECT_EQ(r.volt[i], want.value) << what << ": voltage " << i;
    }
}

TEST(CollectSensors, HwmonTree) {
    // Temperatures: curve 1 (CPU) the package sensor, curve 2 (board) SYSTIN;
    // curve 0 takes the first one left, the ACPI zone. A sensor that reads
    // "N/A", one with a fault flag and a disconnected input (-62 °C) lose to
    // those. Voltages: Vcore; "+3.3V" ahead of AVCC and 3VSB; the old-style
    // w83627hf's unlabelled inputs by the middle of their limits for 5 V and
    // 12 V. Vbat, a "-12V" input, a reading beyond 32 bits and inputs near
    // 1 V map nowhere.
    SensorReading r;
    ASSERT_TRUE(readSensors(testdata("sys"), r));
    expectCurves(r, {{"acpitz temp1", 27800}, {"Package id 0", 45000}, {"SYSTIN", 34000}},
                 {{"Vcore", 912}, {"+3.3V", 3376}, {"w83627hf in3", 4992}, {"w83627hf in4", 12096}}, "sys");
}

TEST(CollectSensors, NoSensors) {
    SensorReading r;
    r.hasTemp[0] = true;
    EXPECT_FALSE(readSensors("/nonexistent/sys", r));
    expectCurves(r, {}, {}, "missing tree");
    TempRoot root;
    root.put("class/hwmon/hwmon0/name", "nothing\n");  // a device without readings
    root.put("class/hwmon/notes", "not a device\n");
    EXPECT_FALSE(readSensors(root.path(), r));
    expectCurves(r, {}, {}, "empty device");
}

TEST(CollectSensors, MappingRules) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Files files;  // below class/hwmon
        std::vector<Curve> temps, volts;
    };
    const Case cases[] = {
        {"a single CPU sensor goes to the CPU curve",
         {{"hwmon0/name", "cpu_thermal\n"}, {"hwmon0/temp1_input", "48312\n"}},
         {{"", 0}, {"cpu_thermal temp1", 48312}},
         {}},
        {"Tctl for the CPU, the drive fills curve 0",
         {{"hwmon0/name", "nvme\n"},
          {"hwmon0/temp1_label", "Composite\n"},
          {"hwmon0/temp1_input", "39850\n"},
          {"hwmon1/name", "k10temp\n"},
          {"hwmon1/temp1_label", "Tctl\n"},
          {"hwmon1/temp1_input", "51250\n"},
          {"hwmon1/temp3_label", "Tccd1\n"},
          {"hwmon1/temp3_input", "49000\n"}},
         {{"Composite", 39850}, {"Tctl", 51250}, {"Tccd1", 49000}},
         {}},
        {"devices in numeric order: hwmon2 before hwmon10",
         {{"hwmon10/name", "b\n"},
          {"hwmon10/temp1_label", "CPU\n"},
          {"hwmon10/temp1_input", "1000\n"},
          {"hwmon2/name", "a\n"},
          {"hwmon2/temp1_label", "CPU\n"},
          {"hwmon2/temp1_input", "2000\n"}},
         {{"CPU", 1000}, {"CPU", 2000}},
         {}},
        {"a chip's own sensor for curve 0, below zero shows 0",
         {{"hwmon0/name", "lm75\n"}, {"hwmon0/temp1_input", "-5500\n"}},
         {{"lm75 temp1", 0}},
         {}},
        {"labels naming rails; standby only without the main rail",
         {{"hwmon0/name", "chip\n"},
          {"hwmon0/in0_label", "VCCIN\n"},
          {"hwmon0/in0_input", "1800\n"},
          {"hwmon0/in1_label", "5VSB\n"},
          {"hwmon0/in1_input", "5020\n"},
          {"hwmon0/in2_label", "+5V\n"},
          {"hwmon0/in2_input", "5040\n"},
          {"hwmon0/in3_label", "3VSB\n"},
          {"hwmon0/in3_input", "3280\n"},
          {"hwmon0/in4_label", "12V\n"},
          {"hwmon0/in4_input", "11904\n"},
          {"hwmon0/in5_label", "1V8\n"},
          {"hwmon0/in5_input", "1790\n"}},
         {},
         {{"VCCIN", 1800}, {"3VSB", 3280}, {"+5V", 5040}, {"12V", 11904}}},
        {"3V3 form; unlabelled inputs by reading; a label naming another rail maps nowhere",
         {{"hwmon0/name", "pmic\n"},
          {"hwmon0/in1_label", "3V3\n"},
          {"hwmon0/in1_input", "3310\n"},
          {"hwmon0/in2_input", "5100\n"},
          {"hwmon0/in3_label", "+2.5V\n"},
          {"hwmon0/in3_input", "11000\n"}},
         {},
         {{"", 0}, {"3V3", 3310}, {"pmic in2", 5100}}},
        {"attributes of an old-style driver in device/",
         {{"hwmon0/device/name", "w83781d\n"},
          {"hwmon0/device/in0_label", "Vcore\n"},
          {"hwmon0/device/in0_input", "1500\n"}},
         {},
         {{"Vcore", 1500}}},
        {"odd label bytes are cleaned for the legend",
         {{"hwmon0/name", "x\n"},
          {"hwmon0/temp1_label", "CPU\x01<b>\tzone with a very long label text that goes on and on\n2nd line\n"},
          {"hwmon0/temp1_input", "40000\n"}},
         {{"", 0}, {"CPU?<b>?zone with a very long label text that go", 40000}},
         {}},
        {"values that are no readings",
         {{"hwmon0/name", "x\n"},
          {"hwmon0/temp1_input", "4294967296\n"},
          {"hwmon0/temp2_input", "12 34\n"},
          {"hwmon0/temp3_input", "\n"},
          {"hwmon0/temp4_input", "99999999999999999999999\n"},
          {"hwmon0/temp5_input", "4294967295\n"},
          {"hwmon0/in0_label", "Vcore\n"},
          {"hwmon0/in0_input", "-900\n"}},
         {{"x temp5", 4294967295u}},
         {}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        for (const auto& [path, data] : c.files) root.put("class/hwmon/" + path, data);
        SensorReading r;
        EXPECT_TRUE(readSensors(root.path(), r)) << c.what;
        expectCurves(r, c.temps, c.volts, c.what);
    }
}

}  // namespace
