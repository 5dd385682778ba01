// Time conversion under fixed time zones, sleeping through signals,
// checksums and the revision line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

// Sets TZ for one test and puts the old value back.
class TzScope {
 public:
  explicit TzScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzScope() {
    if (old_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

class UtlTime : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    utl_init(0);
  }
};

struct Calendar {
  int year, month, day, hour, minute, second, wday, yday;
  bool operator==(const Calendar&) const = default;
};

Calendar decode(time_t t) {
  Calendar c{};
  utl_dectime(t, &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second, &c.wday, &c.yday);
  return c;
}

TEST_F(UtlTime, EncodeAndDecodeInFixedZones) {
  const struct {
    const char* tz;
    time_t t;
    Calendar cal;
  } cases[] = {
      {"UTC", 0, {1970, 0, 1, 0, 0, 0, 4, 0}},
      {"UTC", 951825600, {2000, 1, 29, 12, 0, 0, 2, 59}},
      {"America/New_York", 0, {1969, 11, 31, 19, 0, 0, 3, 364}},
      {"America/New_York", 1625155200, {2021, 6, 1, 12, 0, 0, 4, 181}},  // daylight time
      {"America/New_York", 1610717400, {2021, 0, 15, 8, 30, 0, 5, 14}},  // standard time
      // One second before the epoch is a real time east of UTC.
      {"Europe/Berlin", -1, {1970, 0, 1, 0, 59, 59, 4, 0}},
      {"UTC-1", -1, {1970, 0, 1, 0, 59, 59, 4, 0}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1625133600, {2021, 6, 1, 12, 0, 0, 4, 181}},
  };
  for (const auto& c : cases) {
    TzScope tz(c.tz);
    EXPECT_EQ(decode(c.t), c.cal) << c.tz << " " << c.t;
    if (c.cal.year >= 1970) {
      EXPECT_EQ(
          utl_enctime(c.cal.year, c.cal.month, c.cal.day, c.cal.hour, c.cal.minute, c.cal.second),
          c.t)
          << c.tz << " " << c.t;
    }
  }
}

TEST_F(UtlTime, OneSecondBeforeTheEpochUnderAPosixZoneIsNoFailure) {
  // The zone is first read inside the conversion, as in a program started
  // with TZ set: the C library's failed look-up of a zone file by that name
  // leaves ENOENT behind the valid result -1.
  for (const char* zone : {"UTC-1", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    EXPECT_EXIT(
        {
          setenv("TZ", zone, 1);
          _exit(utl_enctime(1970, 0, 1, 0, 59, 59) == -1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "")
        << zone;
  }
}

TEST_F(UtlTime, EncodeNormalisesDaysAndTakesLeapSeconds) {
  TzScope tz("UTC");
  // The 31st of a 30-day month is the first of the next.
  EXPECT_EQ(utl_enctime(1970, 3, 31, 0, 0, 0), 10368000);
  quorv_test::LogCapture log;
  EXPECT_EQ(utl_enctime(1970, 0, 1, 0, 0, 60), 60);
  EXPECT_NE(log.text().find("'second' parameter value 60 is greater than 59: assuming this is a "
                            "leap second"),
            std::string::npos);
}

TEST_F(UtlTime, RoundTripsEveryFewHoursOfAYearInNewYork) {
  TzScope tz("America/New_York");
  for (time_t t = 1609459200; t < 1609459200 + 366 * 86400; t += 3 * 3600 + 17) {
    Calendar c = decode(t);
    // The repeated hour when daylight time ends is ambiguous: skip it.
    if (c.month == 10 && c.day <= 7 && c.hour == 1) continue;
    ASSERT_EQ(utl_enctime(c.year, c.month, c.day, c.hour, c.minute, c.second), t);
  }
}

TEST_F(UtlTime, FieldsOutOfRangeEndTheProgram) {
  const struct {
    int y, mo, d, h, mi, s;
    const char* text;
  } cases[] = {
      {1969, 0, 1, 0, 0, 0, "invalid 'year' parameter value 1969"},
      {1970, 12, 1, 0, 0, 0, "invalid 'month' parameter value 12"},
      {1970, -1, 1, 0, 0, 0, "invalid 'month' parameter value -1"},
      {1970, 0, 0, 0, 0, 0, "invalid 'day' parameter value 0"},
      {1970, 0, 32, 0, 0, 0, "invalid 'day' parameter value 32"},
      {1970, 0, 1, 24, 0, 0, "invalid 'hour' parameter value 24"},
      {1970, 0, 1, 0, 60, 0, "invalid 'minute' parameter value 60"},
      {1970, 0, 1, 0, 0, 62, "invalid 'second' parameter value 62"},
  };
  for (const auto& c : cases)
    EXPECT_EXIT(utl_enctime(c.y, c.mo, c.d, c.h, c.mi, c.s), ::testing::ExitedWithCode(1), c.text);
  int f = 0;
  EXPECT_EXIT(utl_dectime(0, &f, &f, &f, &f, &f, &f, nullptr, &f), ::testing::ExitedWithCode(1),
              "'wday' parameter is NULL");
  EXPECT_EXIT(utl_dectime(0, nullptr, &f, &f, &f, &f, &f, &f, &f), ::testing::ExitedWithCode(1),
              "'year' parameter is NULL");
}

TEST_F(UtlTime, TimesPastTwoToTheThirtyFirstAreShownWhole) {
  TzScope tz("UTC");
  {
    quorv_test::LogCapture log;
    utl_init(9);
    EXPECT_EQ(utl_asctime(4102444800), "Fri Jan  1 00:00:00 2100");
    Calendar c = decode(4102444800);
    utl_init(0);
    EXPECT_EQ(c.year, 2100);
    EXPECT_NE(log.text().find("utl_asctime(4102444800=Fri Jan  1 00:00:00 2100)"),
              std::string::npos);
    EXPECT_NE(log.text().find("utl_dectime(4102444800=2100,0,1,0,0,0,5,0)"), std::string::npos);
  }
  // A time no calendar can hold is reported as it is, not cut to an int.
  const time_t huge = 1000000000000000000;
  int f = 0;
  EXPECT_EXIT(utl_dectime(huge, &f, &f, &f, &f, &f, &f, &f, &f), ::testing::ExitedWithCode(1),
              "localtime\\(1000000000000000000\\) failed");
  EXPECT_EXIT(utl_asctime(huge), ::testing::ExitedWithCode(1),
              "localtime\\(1000000000000000000\\) failed");
}

TEST_F(UtlTime, AscTimeHasNoNewline) {
  TzScope tz("UTC");
  EXPECT_EQ(utl_asctime(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(utl_asctime(951825600), "Tue Feb 29 12:00:00 2000");
}

volatile sig_atomic_t alarms = 0;
void on_alarm(int) { alarms = alarms + 1; }

// The sleep goes on after a signal; only a lower bound is checked, which no
// scheduling delay can break.
TEST_F(UtlTime, SleepResumesAfterASignal) {
  alarms = 0;  // counted afresh when the test program repeats its tests
  struct sigaction sa = {}, old = {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: select is interrupted
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  struct itimerval timer = {};
  timer.it_value.tv_usec = 20000;
  quorv_test::LogCapture log;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  utl_sleep(300);
  auto slept = std::chrono::steady_clock::now() - start;
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(alarms, 1);
  EXPECT_GE(slept, std::chrono::milliseconds(300));
  EXPECT_EQ(log.text().find("select failed"), std::string::npos);
}

TEST_F(UtlTime, ChecksumAddsUnsignedBytes) {
  int sum = 0;
  const char bytes[] = {'A', static_cast<char>(0xff), static_cast<char>(0x80), 0};
  for (char b : bytes) utl_checksum(b, &sum);
  EXPECT_EQ(sum, 65 + 255 + 128);
  utl_checksum(0x1ff, &sum);  // only the low 8 bits count
  EXPECT_EQ(sum, 65 + 255 + 128 + 255);
}

TEST_F(UtlTime, RevisionDropsFirstAndLastCharacter) {
  quorv_test::TempDir dir;
  FILE* f = std::fopen(dir.file("rev").c_str(), "w+");
  ASSERT_TRUE(f);
  utl_printrevision("$Revision: 3.18 $", f);
  std::fclose(f);
  EXPECT_EQ(quorv_test::read_file(dir.file("rev")), "Revision: 3.18 \n");
}

}  // namespace
