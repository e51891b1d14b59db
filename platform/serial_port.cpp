/*
 * Opens, configures and drives a serial port through the Windows comm API or POSIX termios, after
 * mapping a COMn name to the device path each platform uses. open() closes any earlier port,
 * resolves the path, opens the device and then calls configure(). If configuration fails, the port
 * is closed again, so isOpen() is true only for a port that is fully set up. write() sends every
 * byte or fails, and read() waits at most timeoutMs for input.
 */
#include "platform/serial_port.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "platform/windows_headers.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// "COM" followed by digits only, in any case; 0 when the name is not of that form.
int comNumber(std::string_view name) {
  // At least one digit must follow the prefix: "COM" alone gives 0, "com12" gives 12 and "COM1a"
  // gives 0.
  if (name.size() < 4) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    // Stops before a fifth digit could be appended, so at most four digits are accepted; "COM0"
    // also yields 0 and is treated as a plain name.
    if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 999) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

std::string serialDevicePath(std::string_view portName) {
  const int n = comNumber(portName);
#ifdef _WIN32
  if (n > 0) return "\\\\.\\COM" + std::to_string(n);
  return std::string(portName);
#else
  if (n == 0) return std::string(portName);
  // COM3 first looks for ORL_SERIAL_COM3. When that is unset or empty, COM numbers count from
  // ttyS0, so COM3 becomes /dev/ttyS2.
  const std::string var = "ORL_SERIAL_COM" + std::to_string(n);
  if (const char* mapped = std::getenv(var.c_str()); mapped && *mapped) return mapped;
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

SerialPort::~SerialPort() { close(); }

#ifdef _WIN32

bool SerialPort::isOpen() const { return handle_ != nullptr; }

bool SerialPort::open(std::string_view portName, const SerialSettings& settings) {
  close();
  path_ = serialDevicePath(portName);
  HANDLE h = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = "Não foi possível abrir a porta " + std::string(portName) + " (erro " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  handle_ = h;
  if (!configure(settings)) {
    close();
    return false;
  }
  return true;
}

void SerialPort::close() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool SerialPort::configure(const SerialSettings& s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(static_cast<HANDLE>(handle_), &dcb)) {
    error_ = "Não foi possível ler a configuração da porta " + path_;
    return false;
  }
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  dcb.Parity = s.parity == 'E' ? EVENPARITY : s.parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = s.hardwareFlow;
  // Without hardware flow control, RTS is simply held on.
  dcb.fRtsControl = s.hardwareFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fBinary = TRUE;
  if (!SetCommState(static_cast<HANDLE>(handle_), &dcb)) {
    error_ = "Configuração inválida para a porta " + path_;
    return false;
  }
  return true;
}

bool SerialPort::write(std::string_view bytes) {
  DWORD done = 0;
  if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()),
                 &done, nullptr) ||
      done != bytes.size()) {
    error_ = "Erro de escrita na porta " + path_;
    return false;
  }
  return true;
}

long SerialPort::read(char* buffer, size_t max, int timeoutMs) {
  COMMTIMEOUTS t{};
  // With both interval and multiplier at MAXDWORD and a nonzero constant, ReadFile returns at once
  // with whatever is buffered or waits up to the constant for the first byte. A non-positive
  // timeout becomes 1 ms.
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1);
  SetCommTimeouts(static_cast<HANDLE>(handle_), &t);
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(max), &got, nullptr)) {
    error_ = "Erro de leitura na porta " + path_;
    return -1;
  }
  return static_cast<long>(got);
}

void SerialPort::flush() {
  PurgeComm(static_cast<HANDLE>(handle_), PURGE_RXCLEAR | PURGE_TXCLEAR);
}

#else

namespace {

// Only these rates are supported; any other rate gives B0, which configure() rejects.
speed_t speedOf(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

}  // namespace

bool SerialPort::isOpen() const { return fd_ >= 0; }

bool SerialPort::open(std::string_view portName, const SerialSettings& settings) {
  close();
  path_ = serialDevicePath(portName);
  if (path_.empty()) {
    error_ = "Porta serial não informada";
    return false;
  }
  // O_NONBLOCK keeps open from waiting on modem lines and makes later reads and writes return at
  // once, so all waiting is done with poll.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = "Não foi possível abrir a porta " + std::string(portName) + " (" + path_ + "): " +
             std::strerror(errno);
    return false;
  }
  if (!configure(settings)) {
    close();
    return false;
  }
  return true;
}

void SerialPort::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SerialPort::configure(const SerialSettings& s) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    error_ = "A porta " + path_ + " não é uma porta serial: " + std::strerror(errno);
    return false;
  }
  const speed_t speed = speedOf(s.baud);
  // Everything is checked before anything is applied, so an invalid setting leaves the port's
  // attributes untouched.
  if (speed == B0 || s.dataBits < 5 || s.dataBits > 8 || (s.stopBits != 1 && s.stopBits != 2) ||
      (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')) {
    error_ = "Configuração serial inválida (" + std::to_string(s.baud) + " bps)";
    return false;
  }
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // Clears every framing and flow bit so that only the requested settings end up set.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  if (s.parity != 'N') t.c_cflag |= PARENB;
  if (s.parity == 'O') t.c_cflag |= PARODD;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  if (s.hardwareFlow) t.c_cflag |= CRTSCTS;
  // VMIN and VTIME of zero make read return at once with whatever is there, and read() does its
  // waiting with poll instead.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    error_ = "Não foi possível configurar a porta " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SerialPort::write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full output buffer waits up to 2 s for room before the write gives up.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 2000) > 0) continue;
    }
    error_ = "Erro de escrita na porta " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

long SerialPort::read(char* buffer, size_t max, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    // A negative timeout means a check that does not wait, not an endless wait.
    r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    error_ = "Erro de leitura na porta " + path_ + ": " + std::strerror(errno);
    return -1;
  }
  // No input within the timeout returns 0, not an error.
  if (r == 0) return 0;
  const ssize_t n = ::read(fd_, buffer, max);
  if (n < 0) {
    // A wake-up that finds nothing left to read also counts as 0 bytes.
    if (errno == EAGAIN || errno == EINTR) return 0;
    error_ = "Erro de leitura na porta " + path_ + ": " + std::strerror(errno);
    return -1;
  }
  // End of data together with a hang-up means the device is gone, and this is reported as an error
  // instead of an empty read.
  if (n == 0 && (p.revents & POLLHUP)) {
    error_ = "A porta " + path_ + " foi fechada pelo outro lado";
    return -1;
  }
  return static_cast<long>(n);
}

// Discards both unread input and unsent output.
void SerialPort::flush() { tcflush(fd_, TCIOFLUSH); }

#endif

}  // namespace platform
