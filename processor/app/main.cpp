// dorvane: the processor with its window. One instance per installation folder; a second
// start shows the message and brings the running window forward.
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>

#include "platform/platform.h"
#include "processor/app/dorvane_window.h"
#include "processor/app/translation.h"

int main(int argc, char** argv) {
  const std::string folder = platform::programFolder();
  platform::InstanceGuard guard("Dorvane_", folder);
  QApplication app(argc, argv);
  const QString name = QString::fromStdString(guard.name());
  if (!guard.acquired()) {
    QMessageBox::critical(nullptr, QString(), "Dorvane já está ativo!");
    QLocalSocket other;
    other.connectToServer(name);
    if (other.waitForConnected(1000)) {
      other.write("show");
      other.waitForBytesWritten(1000);
    }
    return 1;
  }
  dorvane::TTraducao::ChangeValues();
  app.setApplicationName(name);
  dorvane::TfrDorvane window(folder);
  // The running instance listens under its instance name so a second start can wake it.
  QLocalServer::removeServer(name);
  QLocalServer server;
  server.listen(name);
  QObject::connect(&server, &QLocalServer::newConnection, &window, [&] {
    while (QLocalSocket* s = server.nextPendingConnection()) {
      s->deleteLater();
      window.showNormal();
      window.raise();
      window.activateWindow();
    }
  });
  window.startUp();
  return app.exec();
}
