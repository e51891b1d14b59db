/*
 * Exercises SerialPort against a pseudo-terminal. PtyPair opens the master side and passes the
 * slave path to open(), so each test reads from the master what the port wrote and writes to the
 * master what the port should read. The tests cover the mapping of COM names, with and without the
 * environment variable, the applied line settings, raw byte exchange in both directions with a
 * time-out, and the text of the open errors.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The other end of a pseudo-terminal stands in for the device.
struct PtyPair {
  // Master descriptor of the pseudo-terminal, -1 until posix_openpt succeeds; the test talks to
  // the port through it.
  int master = -1;
  std::string slave;
  PtyPair() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    // The slave path is valid only after grantpt and unlockpt; EXPECT failures above do not stop
    // the constructor, so a failed setup surfaces in the test that uses it.
    slave = ptsname(master);
  }
  ~PtyPair() { close(master); }
};

TEST(SerialPort, MapsComNames) {
  // With overwrite on, the variable wins over the /dev/ttyS mapping, and the lower-case lookup
  // below shows the COM prefix is matched regardless of case.
  setenv("ORL_SERIAL_COM3", "/dev/pts/77", 1);
  EXPECT_EQ(serialDevicePath("COM3"), "/dev/pts/77");
  EXPECT_EQ(serialDevicePath("com3"), "/dev/pts/77");
  unsetenv("ORL_SERIAL_COM3");
  // Unset, COMn maps to /dev/ttyS(n-1), so COM3 gives ttyS2 and COM1 gives ttyS0; "COM" followed
  // by no digits passes through unchanged.
  EXPECT_EQ(serialDevicePath("COM3"), "/dev/ttyS2");
  EXPECT_EQ(serialDevicePath("COM1"), "/dev/ttyS0");
  EXPECT_EQ(serialDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(serialDevicePath("COMX"), "COMX");
  EXPECT_EQ(serialDevicePath("COM"), "COM");
}

TEST(SerialPort, ExchangesBytesWithTheLineSettingsAsked) {
  PtyPair pty;
  SerialPort port;
  SerialSettings s;
  s.baud = 115200;
  s.parity = 'E';
  s.stopBits = 2;
  s.dataBits = 7;
  ASSERT_TRUE(port.open(pty.slave, s)) << port.error();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  // Linux pseudo-terminals always keep 8 data bits without parity, so those two settings
  // cannot be observed here.

  const std::string out("\x02\x00\xFF\r\n", 5);
  ASSERT_TRUE(port.write(out));
  char buf[16] = {};
  size_t got = 0;
  // A pty may deliver the five bytes in several pieces, so reading repeats until all have arrived.
  while (got < out.size()) {
    const ssize_t n = read(pty.master, buf + got, sizeof buf - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(std::string(buf, got), out);  // raw: no CR/LF translation either way

  ASSERT_EQ(write(pty.master, "\x06\r", 2), 2);
  char in[8] = {};
  long n = 0;
  while (n < 2) {
    // Each call waits up to 1000 ms for a first byte and may return fewer than asked, hence the
    // loop up to two bytes.
    const long r = port.read(in + n, sizeof in - static_cast<size_t>(n), 1000);
    ASSERT_GT(r, 0);
    n += r;
  }
  EXPECT_EQ(std::string(in, 2), "\x06\r");
  // 20 ms without input must return 0, not -1: an idle line is not an error.
  EXPECT_EQ(port.read(in, sizeof in, 20), 0);  // nothing more: time-out, no error
}

TEST(SerialPort, ReportsWhatWentWrong) {
  SerialPort port;
  // A path that cannot be opened must appear in error().
  EXPECT_FALSE(port.open("/nonexistent/ttyX", {}));
  EXPECT_NE(port.error().find("/nonexistent/ttyX"), std::string::npos);
  // /dev/null opens but is rejected as not a serial port, with the Portuguese message checked
  // here.
  EXPECT_FALSE(port.open("/dev/null", {}));
  EXPECT_NE(port.error().find("não é uma porta serial"), std::string::npos);
  PtyPair pty;
  SerialSettings s;
  // A non-standard speed makes open fail, names the value in error(), and leaves the port closed.
  s.baud = 12345;
  EXPECT_FALSE(port.open(pty.slave, s));
  EXPECT_NE(port.error().find("12345"), std::string::npos);
  EXPECT_FALSE(port.isOpen());
}

}  // namespace
}  // namespace platform
