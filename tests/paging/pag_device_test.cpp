// Device table: field checks as values are read, the whole-table check with
// class inheritance, person rules and the section order, and the look-up.
#include "tests/paging/pag_fixture.h"

namespace pag_test {
namespace {

// Every person rule lists the fields its entries may carry, inherited ones
// included.
constexpr char kRules[] =
    "device.tapm  quorvalin.device required=deviceid required=display required=pin \\\r\n"
    "   optional=class optional=name optional=driver optional=number optional=maxlen \\\r\n"
    "   optional=pagertype optional=password\r\n"
    "device.snpp  quorvalin.device required=deviceid required=display required=pin \\\r\n"
    "   required=snpphost optional=class optional=driver optional=snppport\r\n"
    "device.touch quorvalin.device required=deviceid required=display required=number \\\r\n"
    "   optional=class optional=driver\r\n"
    "device.tapd  quorvalin.device required=deviceid required=display required=pin \\\r\n"
    "   optional=class optional=driver\r\n";

class DeviceTest : public PagTest {
 protected:
  void SetUp() override {
    PagTest::SetUp();
    ASSERT_EQ(read_table(pag_table_rule, kRules, "rule.txt"), 0);
  }

  // Reads the device table text into the live table and checks it; the
  // check's result, with the logged "line N: message" texts in errors.
  int load(const std::string& text, std::vector<std::string>* errors = nullptr) {
    quorv_test::LogCapture log;
    EXPECT_EQ(read_table(pag_table_device, text, "device.txt"), 0) << log.text();
    int rc = pag_checkdevice("device.txt", pag_table_device);
    if (errors) *errors = log.lines_after("file device.txt ");
    return rc;
  }

  // The entry as a text line, or "" when it is not in the table.
  static std::string entry(const char* deviceid) {
    df_row* row = df_keyrow(pag_table_device, pag_field_device_deviceid, deviceid);
    return row ? df_writerowvalue(pag_table_device, row, 0) : "";
  }

  static std::vector<std::string> deviceids() {
    std::vector<std::string> out;
    for (int n = 1; n <= df_tablerows(pag_table_device); ++n) {
      df_row* prev = nullptr;
      const char* id = nullptr;
      df_getfirstsvalue(pag_table_device, pag_field_device_deviceid,
                        df_findrow(pag_table_device, n, prev), id);
      out.emplace_back(id);
    }
    return out;
  }
};

constexpr char kSite[] =
    "# deviceid  display  settings\r\n"
    "pagers      class    driver=tapm driver=snpp number=5551000 maxlen=80\r\n"
    "bigpagers   class    class=pagers maxlen=240 pagertype=numeric\r\n"
    "early       class    class=late name='gets only late s own values'\r\n"
    "late        class    class=pagers number=5552000 driver=tapm\r\n"
    "lastclass   class\r\n"
    "quorvd      daemon   tcpport=4001 server=pagesrv\r\n"
    "quorvxmit1  daemon   driver=tapm tty=/dev/ttyS0\r\n"
    "lastdaemon  daemon\r\n"
    "acme        service  driver=tapm number=5550000\r\n"
    "lastservice service\r\n"
    "bob         person   class=pagers pin=1234\r\n"
    "carol       person   class=bigpagers pin=5678 password=abc123\r\n"
    "dave        person   driver=snpp pin=42 snpphost=snpp.example\r\n"
    "erin        person   class=early pin=7\r\n"
    "frank       person   driver=touch number=5553000\r\n";

TEST_F(DeviceTest, ClassesPassTheirSettingsOn) {
  std::vector<std::string> errors;
  ASSERT_EQ(load(kSite, &errors), 1) << testing::PrintToString(errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(df_tablerows(pag_table_device), 15);
  // A repeatable field is inherited only when the entry has none, and then
  // only the class's first value: bob is checked as a tapm person.
  EXPECT_EQ(entry("bob"), "bob person class=pagers pin=1234 driver=tapm number=5551000 maxlen=80");
  // bigpagers was expanded before carol was checked, so carol gets what
  // bigpagers inherited as well as its own settings.
  EXPECT_EQ(entry("carol"),
            "carol person class=bigpagers pin=5678 password=abc123 maxlen=240 pagertype=numeric "
            "driver=tapm number=5551000");
  // early names a class checked after it: it holds late's own values only.
  EXPECT_EQ(entry("early"),
            "early class class=late name='gets only late s own values' number=5552000 "
            "driver=tapm");
  EXPECT_EQ(entry("late"), "late class class=pagers number=5552000 driver=tapm maxlen=80");
  EXPECT_EQ(entry("erin"), "erin person class=early pin=7 number=5552000 driver=tapm");
  // Service, daemon and class entries are checked by no rule.
  EXPECT_EQ(entry("quorvxmit1"), "quorvxmit1 daemon driver=tapm tty=/dev/ttyS0");
}

struct BadEntryCase {
  const char* table;
  const char* error;  // "line N: message"
  std::vector<std::string> kept;
};

const BadEntryCase kBadEntries[] = {
    // A class setting the rule of its persons' driver does not list makes
    // every person of the class fail.
    {"noisy class driver=tapm tty=/dev/ttyS1\r\n"
     "ann person class=noisy pin=1\r\n"
     "ben person driver=tapm pin=2\r\n",
     "line 2: unexpected 'tty' value",
     {"noisy", "ben"}},
    {"ann person pin=1\r\n", "line 1: missing 'driver' option", {}},
    {"ann person driver=snpp pin=1\r\n", "line 1: missing 'snpphost' value", {}},
    {"ann person class=ghost pin=1 driver=tapm\r\nben person driver=tapd pin=2\r\n",
     "line 1: device 'ann' references undefined class 'ghost'",
     {"ben"}},
    // Out of section order: reported, deleted, and the section stays.
    {"acme service\r\nquorvd daemon\r\nbob person driver=tapd pin=1\r\n",
     "line 2: 'daemon' entry must be in daemon section of device table",
     {"acme", "bob"}},
    {"quorvd daemon\r\nbob person driver=tapd pin=1\r\nnet class\r\n",
     "line 3: 'class' entry must be in class section of device table",
     {"quorvd", "bob"}},
    {"bob person driver=tapd pin=1\r\nacme service\r\n",
     "line 2: 'service' entry must be in service section of device table",
     {"bob"}},
    {"acme service\r\nquorvd daemon\r\nnet service\r\n",
     "line 2: 'daemon' entry must be in daemon section of device table",
     {"acme", "net"}},
};

TEST_F(DeviceTest, BadEntriesAreReportedAndDeleted) {
  for (const auto& c : kBadEntries) {
    SCOPED_TRACE(c.table);
    df_empty(pag_table_device);
    std::vector<std::string> errors;
    EXPECT_EQ(load(c.table, &errors), 0);
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_EQ(deviceids(), c.kept);
  }
}

TEST_F(DeviceTest, DeletingTheLastRowEndsTheCheck) {
  std::vector<std::string> errors;
  EXPECT_EQ(load("ok person driver=tapd pin=1\r\nbad person pin=2\r\n", &errors), 0);
  EXPECT_EQ(errors, std::vector<std::string>{"line 2: missing 'driver' option"});
  EXPECT_EQ(deviceids(), std::vector<std::string>{"ok"});
}

TEST_F(DeviceTest, SelfClassGainsNothingAndACheckedTableChecksAgain) {
  ASSERT_EQ(load("loop class class=loop driver=tapd\r\nann person class=loop pin=1\r\n"), 1);
  EXPECT_EQ(entry("loop"), "loop class class=loop driver=tapd");
  const std::string ann = entry("ann");
  EXPECT_EQ(ann, "ann person class=loop pin=1 driver=tapd");
  // Re-checking the expanded table adds nothing.
  EXPECT_EQ(pag_checkdevice("device.txt", pag_table_device), 1);
  EXPECT_EQ(entry("ann"), ann);
}

TEST_F(DeviceTest, RowCheckOfATableEdit) {
  ASSERT_EQ(load(kSite), 1);
  // The edit handler walks the live table row by row with its own state.
  int section = pag_code(pag_display::class_);
  std::string err;
  for (int n = 1; n <= df_tablerows(pag_table_device); ++n) {
    df_row* prev = nullptr;
    ASSERT_EQ(
        pag_checkdevicerow(pag_table_device, df_findrow(pag_table_device, n, prev), section, err),
        1)
        << n << ": " << err;
  }
  EXPECT_EQ(section, pag_code(pag_display::person));
  df_row* prev = nullptr;
  df_row* quorvd = df_findrow(pag_table_device, 6, prev);
  EXPECT_EQ(pag_checkdevicerow(pag_table_device, quorvd, section, err), 0);
  EXPECT_EQ(err, "'daemon' entry must be in daemon section of device table");
  EXPECT_EQ(section, pag_code(pag_display::person));
}

TEST_F(DeviceTest, FindDeviceByIdAndKind) {
  ASSERT_EQ(load(kSite), 1);
  EXPECT_NE(pag_finddevice("bob", pag_code(pag_display::person)), nullptr);
  EXPECT_EQ(pag_finddevice("bob", pag_code(pag_display::service)), nullptr);
  EXPECT_NE(pag_finddevice("acme", pag_code(pag_display::service)), nullptr);
  EXPECT_NE(pag_finddevice("quorvxmit1", pag_code(pag_display::daemon)), nullptr);
  EXPECT_EQ(pag_finddevice("nobody", pag_code(pag_display::person)), nullptr);
}

TEST_F(DeviceTest, MergeOneValueAtAPosition) {
  ASSERT_EQ(load("src class driver=tapm number=1 maxlen=5\r\n"
                 "dst class\r\n"),
            1);
  df_row* src = df_keyrow(pag_table_device, pag_field_device_deviceid, "src");
  df_row* dst = df_keyrow(pag_table_device, pag_field_device_deviceid, "dst");
  // Position 0 is the deviceid, which is never inherited.
  EXPECT_EQ(pag_mergedevicerow(pag_table_device, dst, src, 0), 1);
  EXPECT_EQ(entry("dst"), "dst class");
  EXPECT_EQ(pag_mergedevicerow(pag_table_device, dst, src, 3), 1);
  EXPECT_EQ(entry("dst"), "dst class number=1");
  EXPECT_EQ(pag_mergedevice(pag_table_device, dst, "src"), 1);
  EXPECT_EQ(entry("dst"), "dst class number=1 driver=tapm maxlen=5");
  EXPECT_EQ(pag_mergedevice(pag_table_device, dst, "ghost"), 0);
}

// A row cannot grow past the format's value limit: an entry with many
// driver values and a class full of settings is refused, not a crash.
TEST_F(DeviceTest, InheritanceThatOverfillsARowRefusesTheEntry) {
  std::string cls = "full class";
  for (int f = PAG_DEVICE_INHERIT_FIRST; f <= PAG_DEVICE_INHERIT_LAST; ++f) {
    const df_fielddef& fd = df_fielddefof(pag_format_device, f);
    if (fd.name == "driver") continue;
    std::string value = fd.ftype == DF_FIELD_STR    ? "1"
                        : fd.ftype == DF_FIELD_BOOL ? "TRUE"
                        : fd.ftype == DF_FIELD_ENUM ? df_enumcodefind(fd.elist, fd.devalue)->name
                                                    : std::to_string(fd.min);
    cls += " " + fd.name + "=" + value;
  }
  std::string person = "ann person class=full";
  for (int i = 0; i < 8; ++i) person += " driver=tapd";
  std::vector<std::string> errors;
  EXPECT_EQ(load(cls + "\r\n" + person + "\r\n", &errors), 0);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "line 2: device 'ann' has too many values to inherit class 'full'"});
  EXPECT_EQ(deviceids(), std::vector<std::string>{"full"});
}

struct FieldCase {
  const char* line;
  const char* error;  // "" when the line is read
};

const FieldCase kFieldChecks[] = {
    {"'' person", "empty deviceid"},
    {"bob@east person", "invalid deviceid 'bob@east', cannot contain '@'"},
    {"+ person", "invalid deviceid '+', this value is reserved"},
    {"a+b person", ""},
    {"bob person number=555x", "invalid number value '555x'"},
    {"bob person number=9,555-1234", ""},
    {"bob person numberprefix=9W", ""},
    {"bob person numberprefix=''", "invalid numberprefix value ''"},
    {"bob person pin=12a", "invalid pin '12a'"},
    {"bob person pin=007", ""},
    {"bob person password=abc123", ""},
    {"bob person password=''", ""},
    // The refusal never shows the password.
    {"bob person password=s3cr_t", "invalid password '********'"},
};

TEST_F(DeviceTest, FieldChecksAsValuesAreRead) {
  for (const auto& c : kFieldChecks) {
    SCOPED_TRACE(c.line);
    df_empty(pag_table_device);
    std::string err;
    const int rc = read_line(pag_table_device, c.line, err);
    if (*c.error == '\0') {
      EXPECT_EQ(rc, DF_OK) << err;
    } else {
      EXPECT_EQ(rc, DF_INVALID);
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
  // The message format's own number, pin and password take any text.
  std::string err;
  EXPECT_EQ(read_line(pag.table_msg_temp, "number=555x pin=12a password=s3cr_t", err), DF_OK)
      << err;
}

TEST_F(DeviceTest, ClientModeAcceptsEveryValue) {
  pag_client_mode = 1;
  std::string err;
  EXPECT_EQ(read_line(pag_table_device, "bob@east person number=x pin=y password=_", err), DF_OK)
      << err;
  pag_client_mode = 0;
}

TEST_F(DeviceTest, RefusedPasswordIsNeverLogged) {
  quorv_test::LogCapture log;
  EXPECT_EQ(read_table(pag_table_device, "bob person driver=tapd pin=1 password=s3cr_t\r\n"), 2);
  EXPECT_EQ(log.text().find("s3cr_t"), std::string::npos) << log.text();
}

using DeviceDeathTest = DeviceTest;

TEST_F(DeviceDeathTest, BrokenContracts) {
  EXPECT_EXIT(pag_checkdevice(nullptr, pag_table_device), testing::ExitedWithCode(1),
              "NULL 'filename' parameter");
  df_row* prev = nullptr;
  ASSERT_EQ(load("a class\r\n"), 1);
  df_row* row = df_findrow(pag_table_device, 1, prev);
  EXPECT_EXIT(pag_mergedevice(pag_table_region, row, "a"), testing::ExitedWithCode(1),
              "pag_table_region table has invalid format \\(quorvalin.region <> "
              "quorvalin.device\\)");
  EXPECT_EXIT(pag_mergedevicerow(pag_table_device, row, nullptr, -1), testing::ExitedWithCode(1),
              "NULL 'sourcerow' parameter");
}

}  // namespace
}  // namespace pag_test
