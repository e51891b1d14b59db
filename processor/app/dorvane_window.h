// The main window: monitoring panel with counters and the coloured log, and the three
// settings pages. It owns the core and shows it; the core knows nothing of widgets.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <memory>

#include "processor/core/dorvane_core.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextEdit;

namespace dorvane {

class TfrDorvane : public QMainWindow, public UiPort {
  Q_OBJECT

public:
  explicit TfrDorvane(const std::string& programFolder, QWidget* parent = nullptr);
  ~TfrDorvane() override;

  DorvaneCore& core() { return *core_; }
  // Start-up as the program does it: create, show, first activation.
  void startUp();

  // UiPort
  bool appendLogLine(const std::string& line, LogColour colour) override;
  int logLineCount() const override;
  void clearLog() override;
  void showMessage(const std::string& text, BoxKind kind) override;
  bool confirm(const std::string& question) override;
  std::optional<std::string> askPassword(const std::string& title,
                                         const std::string& prompt) override;
  void processEvents() override;
  void setStatusText(const std::string& text) override;
  void setProgress(int step) override;
  void showCounters(const Counters& counters) override;
  void activeChanged(bool active) override;

  // Controls reachable by tests.
  QTextEdit* memLOG = nullptr;
  QPushButton* btAtivaDesativa = nullptr;
  QStackedWidget* nbFIS = nullptr;
  QTimer tmOper;
  QTimer mainQueueTimer;  // runs the worker threads' cycles on this thread
  // One tick of work, set when the queue exists.
  std::function<void()> onTick;
  // Scripted answers in place of modal boxes (tests, unattended runs).
  std::function<void(const std::string&, BoxKind)> boxHook;
  std::function<bool(const std::string&)> confirmHook;
  std::function<std::optional<std::string>()> passwordHook;
  // Settings pages' controls, reachable by tests.
  std::array<QPushButton*, 4> links{};
  QPushButton *btCfgConfirmar = nullptr, *btNTConfirmar = nullptr;
  QLineEdit* edCfgAmbiente = nullptr;
  QCheckBox* ckCFGRemota = nullptr;
  std::array<QCheckBox*, TFISConfigNT::kCount> ntChecks{};
  void showNTPage();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  QWidget* buildLogPage();
  QWidget* buildConfigPage();
  QWidget* buildNTPage();
  QWidget* buildCertificatePage();
  void fisEnableSettings(bool on);
  void showConfigPage();
  void keepOnTop(bool on);
  void tick();

  std::unique_ptr<DorvaneCore> core_;
  QLabel *lbExibeAmbiente = nullptr, *lbCFE_Emitidos = nullptr, *lbCFE_Cancelados = nullptr,
         *lbNFE_Emitidos = nullptr, *lbNFE_Cancelados = nullptr, *lbUltimoDOC = nullptr,
         *lbInicio = nullptr, *statusText = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  // Config page
  QLineEdit *edPastaSchemas = nullptr, *edPastaSchemasGNRE = nullptr, *edSimulaErro = nullptr;
  QLabel* lbSimulaErro = nullptr;
  QComboBox* cbSSLType = nullptr;
  QCheckBox *ckIniciarAtivo = nullptr, *ckPrimeiroPlano = nullptr, *ckDesativaBackup = nullptr,
            *ckPermiteCupomPendente = nullptr;
  // NTs page
  QComboBox* cbVersaoQrCode = nullptr;
  // Certificado page
  QRadioButton *rbSerie = nullptr, *rbPfx = nullptr;
  QLineEdit *edCertificado = nullptr, *edCertificadoSenha = nullptr;
};

}  // namespace dorvane
