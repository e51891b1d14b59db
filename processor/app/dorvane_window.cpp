/*
 * Main window of the fiscal processor: a QStackedWidget holds four pages (log with daily counters,
 * general settings, NT settings, certificate), and each button hands its data to DorvaneCore,
 * which owns the settings and does the work. The core reports back through this window's methods
 * (log lines, message boxes, confirmations, password prompts, progress, counters, active state).
 * Two timers drive the work: mainQueueTimer runs every 20 ms from construction and serves workers,
 * and tmOper runs the core's operation each second while active. The constructor builds the
 * widgets before calling formCreate. startUp then shows the window, runs formShow and
 * formActivate, and exits the application when activation fails.
 */
#include "processor/app/dorvane_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include "processor/app/rich_log.h"
#include "processor/app/translation.h"
#include "shared/regional.h"

namespace dorvane {
namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
// Captions of standard buttons and dialogs (OK, Cancel, Yes, No) go through TTraducao::text.
QString pt(const char* toolkitText) { return q(TTraducao::text(toolkitText)); }

// Indexed by the TFISConfigNT item index, so the order must match it; the VersaoQrCode entry
// labels a combo box instead of a checkbox.
const char* kNTCaptions[TFISConfigNT::kCount] = {
    "Modo síncrono NFC-e (Ativação remota)", "Modo síncrono NF-e (Ativação remota)",
    "Ajustar data das duplicatas (Ativação remota)", "Ativar troco (Ativação remota)",
    "Não gerar cobrança (Ativação remota)", "ICMS efetivo (Ativação remota)",
    "Versão do QR-Code", "Ativar IBS/CBS (Ativação remota)",
    "Ativar DFe referenciado por item (Ativação remota)",
    "Ativar valor líquido do produto (Ativação remota)",
    "Ativar IE na entrega (Ativação remota)"};

}  // namespace

TfrDorvane::TfrDorvane(const std::string& programFolder, QWidget* parent)
    : QMainWindow(parent), core_(std::make_unique<DorvaneCore>(*this, programFolder)) {
  setWindowTitle("Dorvane 4.0.110");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(788, 537);
  QFont font("Arial");
  font.setPointSize(8);
  setFont(font);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  auto* lbDorvane = new QLabel("<b>Dorvane</b>");
  auto* lbVersao = new QLabel("v4.0.110 (compatível com NFCe 4.0)");
  lbExibeAmbiente = new QLabel;
  lbExibeAmbiente->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  top->addWidget(lbDorvane);
  top->addWidget(lbVersao);
  top->addStretch();
  top->addWidget(lbExibeAmbiente);
  layout->addLayout(top);
  nbFIS = new QStackedWidget;
  // The order fixes the indices used by every setCurrentIndex: 0 log, 1 general settings, 2 NT
  // settings, 3 certificate.
  nbFIS->addWidget(buildLogPage());
  nbFIS->addWidget(buildConfigPage());
  nbFIS->addWidget(buildNTPage());
  nbFIS->addWidget(buildCertificatePage());
  layout->addWidget(nbFIS);
  setCentralWidget(central);

  statusBar()->addWidget(new QLabel("Orlentis - Automação fiscal"), 1);
  ProgressBar1 = new QProgressBar;
  // Steps 0 to 5, set by setProgress.
  ProgressBar1->setRange(0, 5);
  ProgressBar1->setMaximumWidth(120);
  ProgressBar1->setTextVisible(false);
  statusBar()->addPermanentWidget(ProgressBar1);
  statusText = new QLabel;
  statusBar()->addPermanentWidget(statusText);

  tmOper.setInterval(1000);
  // tmOper is started only by activeChanged and tick, and only while the core is active.
  connect(&tmOper, &QTimer::timeout, this, &TfrDorvane::tick);
  mainQueueTimer.setInterval(20);
  // This timer never stops before the destructor. When queueWakeUp reports announced work, a batch
  // runs at once instead of on the next one-second tick.
  connect(&mainQueueTimer, &QTimer::timeout, this, [this] {
    core_->serveWorkers();
    if (core_->queueWakeUp()) tick();  // work the ERP's database announced
  });
  mainQueueTimer.start();

  // FormCreate
  core_->formCreate();
  // Runs after formCreate, which has loaded the settings these widgets show.
  edCfgAmbiente->setText(q(core_->settings().environmentNumber));
  lbExibeAmbiente->setText(q("Ambiente de configuração " + core_->settings().environmentNumber));
  lbInicio->setText(q(shared::formatDateTime("dd/mm/yyyy", core_->startedAt()) + " as " +
                      shared::formatDateTime("hh:nn:ss", core_->startedAt())));
  // Until this is assigned, tick only manages the timer.
  onTick = [this] { core_->tmOperTimer(); };
  // Copies the general settings into the settings and certificate widgets; TipoCertificado "0"
  // selects the serial option and any other value selects PFX. The bool argument is ignored.
  core_->onApplyGeneralConfig = [this](bool) {
    const TFISConfig& c = core_->settings().oDorvaneConfig_Geral;
    edPastaSchemas->setText(q(c.PastaSchemas));
    edPastaSchemasGNRE->setText(q(c.PastaSchemasGNRE));
    ckDesativaBackup->setChecked(c.DesativaBackup);
    ckPermiteCupomPendente->setChecked(c.PermiteCupomPendente);
    ckIniciarAtivo->setChecked(c.IniciarAtivo);
    rbSerie->setChecked(c.TipoCertificado == "0");
    rbPfx->setChecked(c.TipoCertificado != "0");
    // An SSL type not in the list gives findText -1, which leaves the combo box with no selection.
    cbSSLType->setCurrentIndex(cbSSLType->findText(q(c.SSLType)));
  };
  nbFIS->setCurrentIndex(0);
}

TfrDorvane::~TfrDorvane() {
  tmOper.stop();
  mainQueueTimer.stop();
  core_.reset();
}

void TfrDorvane::startUp() {
  show();
  core_->formShow();
  // The error simulation field and its hint are hidden unless the core enables simulation.
  edSimulaErro->setVisible(core_->emission().errorSimulationEnabled);
  lbSimulaErro->setVisible(core_->emission().errorSimulationEnabled);
  ckPrimeiroPlano->setChecked(core_->settings().erp.keepOnTop);
  showNTPage();
  nbFIS->setCurrentIndex(0);
  if (!core_->formActivate()) QApplication::exit(1);
}

QWidget* TfrDorvane::buildLogPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  // Captures grid by reference, so it is valid only inside this function; each call places a
  // caption and a bold "0" value label and stores the label in the given member.
  auto counter = [&](int row, int column, const char* caption, QLabel*& value) {
    grid->addWidget(new QLabel(caption), row, column);
    value = new QLabel("0");
    value->setStyleSheet("font-weight: bold");
    grid->addWidget(value, row, column + 1);
  };
  counter(0, 0, "Cupons emitidos hoje", lbCFE_Emitidos);
  counter(1, 0, "Cupons cancelados hoje", lbCFE_Cancelados);
  counter(0, 2, "Notas emitidas hoje", lbNFE_Emitidos);
  counter(1, 2, "Notas canceladas hoje", lbNFE_Cancelados);
  counter(2, 0, "Ultimo documento emitido", lbUltimoDOC);
  counter(2, 2, "Início das atividades", lbInicio);
  memLOG = new QTextEdit;
  memLOG->setReadOnly(true);
  grid->addWidget(memLOG, 3, 0, 1, 4);
  auto* bottom = new QHBoxLayout;
  const char* captions[] = {"Config. Geral", "Config. NTs", "Certificado digital", "Reg. ID"};
  // captions must have an entry for each slot of links.
  for (size_t i = 0; i < links.size(); ++i) {
    links[i] = new QPushButton(captions[i]);
    links[i]->setFlat(true);
    links[i]->setStyleSheet("color: blue; text-decoration: underline");
    bottom->addWidget(links[i]);
  }
  bottom->addStretch();
  btAtivaDesativa = new QPushButton("Ativar");
  btAtivaDesativa->setDefault(true);
  bottom->addWidget(btAtivaDesativa);
  grid->addLayout(bottom, 4, 0, 1, 4);

  connect(btAtivaDesativa, &QPushButton::clicked, this, [this] { core_->btAtivaDesativaClick(); });
  // The admin password is asked first, so the database is not defined when it is refused.
  connect(links[0], &QPushButton::clicked, this, [this] {
    if (core_->askAdminPassword() && core_->database().define()) showConfigPage();
  });
  connect(links[1], &QPushButton::clicked, this, [this] {
    // The NT page is refreshed from the core before it is shown.
    if (core_->askAdminPassword() && core_->database().define()) {
      showNTPage();
      nbFIS->setCurrentIndex(2);
    }
  });
  connect(links[2], &QPushButton::clicked, this, [this] {
    // The certificate page asks for no admin password; its fields are filled only after
    // fisReadCertificate succeeds.
    if (core_->database().define() && core_->fisReadCertificate()) {
      edCertificado->setText(q(core_->settings().erp.certificateNumber));
      edCertificadoSenha->setText(q(core_->settings().erp.certificatePassword));
      nbFIS->setCurrentIndex(3);
    }
  });
  connect(links[3], &QPushButton::clicked, this, [this] { core_->lbRegistrarIDClick(); });
  return page;
}

QWidget* TfrDorvane::buildConfigPage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  auto folderRow = [&](const char* caption, QLineEdit*& edit) {
    auto* row = new QHBoxLayout;
    edit = new QLineEdit;
    auto* pick = new QPushButton("...");
    // edit is captured by value after being assigned through the reference, so each "..." button
    // fills its own row; the dialog opens at the current text.
    connect(pick, &QPushButton::clicked, this, [this, edit] {
      const QString dir = QFileDialog::getExistingDirectory(this, QString(), edit->text());
      if (!dir.isEmpty()) edit->setText(dir);
    });
    row->addWidget(edit);
    row->addWidget(pick);
    form->addRow(caption, row);
  };
  folderRow("Pasta dos schemas para NF-e/NFC-e", edPastaSchemas);
  folderRow("Pasta dos schemas para GNRE", edPastaSchemasGNRE);
  cbSSLType = new QComboBox;
  cbSSLType->addItems({"ALL", "SSLv2", "SSLv3", "TLSv1", "TLSv1_1", "TLSv1_2", "TLSv1_3", "SSHv2"});
  form->addRow("Criptografia SSL/TLS", cbSSLType);
  edCfgAmbiente = new QLineEdit;
  edCfgAmbiente->setMaximumWidth(40);
  auto* envRow = new QHBoxLayout;
  envRow->addWidget(edCfgAmbiente);
  envRow->addWidget(new QLabel("(1, 2 ou 3)"));
  envRow->addStretch();
  form->addRow("Número do ambiente de configuração", envRow);
  ckIniciarAtivo = new QCheckBox("Iniciar ativo");
  ckPrimeiroPlano = new QCheckBox("Exibir em primeiro plano");
  ckDesativaBackup = new QCheckBox("Desativar backup automático");
  ckPermiteCupomPendente = new QCheckBox("Permitir novos cupons após cupons negados com erro");
  for (QCheckBox* c : {ckIniciarAtivo, ckPrimeiroPlano, ckDesativaBackup, ckPermiteCupomPendente})
    form->addRow(c);
  edSimulaErro = new QLineEdit;
  // Each keystroke goes straight to emission().simulatedError, without waiting for Confirmar.
  connect(edSimulaErro, &QLineEdit::textChanged, this,
          [this](const QString& text) { core_->emission().simulatedError = text.toStdString(); });
  lbSimulaErro = new QLabel("(12002, 12007 ou 12030)");
  auto* simRow = new QHBoxLayout;
  simRow->addWidget(edSimulaErro);
  simRow->addWidget(lbSimulaErro);
  form->addRow("Simular erro", simRow);
  edSimulaErro->setVisible(false);
  lbSimulaErro->setVisible(false);
  auto* buttons = new QHBoxLayout;
  auto* ok = btCfgConfirmar = new QPushButton("Confirmar");
  auto* cancel = new QPushButton(pt("Cancel"));
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  form->addRow(buttons);
  // Reads the whole page, plus the certificate kind from the certificate page. The environment
  // number is stored before validation, so it stays even when validation or the database
  // definition fails and the page stays open. The label then shows the number
  // fisValidateEnvironment returned.
  connect(ok, &QPushButton::clicked, this, [this] {
    DorvaneCore::ConfigPage p;
    p.pastaSchemas = edPastaSchemas->text().toStdString();
    p.pastaSchemasGNRE = edPastaSchemasGNRE->text().toStdString();
    p.sslType = cbSSLType->currentText().toStdString();
    p.environment = edCfgAmbiente->text().toStdString();
    p.iniciarAtivo = ckIniciarAtivo->isChecked();
    p.primeiroPlano = ckPrimeiroPlano->isChecked();
    p.desativaBackup = ckDesativaBackup->isChecked();
    p.permiteCupomPendente = ckPermiteCupomPendente->isChecked();
    p.certificateBySerial = rbSerie->isChecked();
    int number = 0;
    core_->settings().environmentNumber = p.environment;
    if (!core_->fisValidateEnvironment(number) || !core_->database().define()) return;
    core_->btCfgConfirmarClick(p);
    lbExibeAmbiente->setText(q("Ambiente de configuração " + std::to_string(number)));
    keepOnTop(p.primeiroPlano);
    nbFIS->setCurrentIndex(0);
  });
  // Asks the core to read the general settings again and returns to the log page.
  connect(cancel, &QPushButton::clicked, this, [this] {
    core_->fisReadGeneralConfig(false);
    nbFIS->setCurrentIndex(0);
  });
  return page;
}

QWidget* TfrDorvane::buildNTPage() {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  ckCFGRemota = new QCheckBox("Ativar configurações remotas");
  // Checked before the signal is connected, so this initial state triggers no handler.
  ckCFGRemota->setChecked(true);
  box->addWidget(ckCFGRemota);
  for (int i = 0; i < TFISConfigNT::kCount; ++i) {
    // The QR-code version index gets the combo box; ntChecks at that index is never set, so every
    // loop over ntChecks skips it.
    if (i == TFISConfigNT::VersaoQrCode) {
      auto* row = new QHBoxLayout;
      cbVersaoQrCode = new QComboBox;
      cbVersaoQrCode->addItems({"1.00", "2.00", "3.00"});
      row->addWidget(new QLabel(kNTCaptions[i]));
      row->addWidget(cbVersaoQrCode);
      row->addStretch();
      box->addLayout(row);
      continue;
    }
    ntChecks[static_cast<size_t>(i)] = new QCheckBox(kNTCaptions[i]);
    box->addWidget(ntChecks[static_cast<size_t>(i)]);
  }
  box->addStretch();
  auto* buttons = new QHBoxLayout;
  auto* ok = btNTConfirmar = new QPushButton("Confirmar");
  auto* cancel = new QPushButton(pt("Cancel"));
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  box->addLayout(buttons);
  // The refresh lets each entry's enabled state follow the remote-settings flag.
  connect(ckCFGRemota, &QCheckBox::toggled, this, [this](bool on) {
    core_->settings().remoteSettingsOn = on;
    showNTPage();
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    // "S" for checked, "N" for unchecked, and the combo text at the QR-code index.
    std::array<std::string, TFISConfigNT::kCount> values;
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = i == TFISConfigNT::VersaoQrCode ? cbVersaoQrCode->currentText().toStdString()
                                                  : (ntChecks[i]->isChecked() ? "S" : "N");
    core_->btNTConfirmarClick(values);
    keepOnTop(ckPrimeiroPlano->isChecked());
    nbFIS->setCurrentIndex(0);
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    core_->fisReadGeneralConfig(false);
    nbFIS->setCurrentIndex(0);
  });
  return page;
}

QWidget* TfrDorvane::buildCertificatePage() {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  rbSerie = new QRadioButton("Série");
  rbPfx = new QRadioButton("Arquivo PFX");
  // Default until onApplyGeneralConfig sets the stored kind.
  rbSerie->setChecked(true);
  auto* kinds = new QHBoxLayout;
  kinds->addWidget(rbSerie);
  kinds->addWidget(rbPfx);
  kinds->addStretch();
  form->addRow(kinds);
  auto* certRow = new QHBoxLayout;
  edCertificado = new QLineEdit;
  auto* pick = new QPushButton("...");
  certRow->addWidget(edCertificado);
  certRow->addWidget(pick);
  form->addRow("Certificado digital", certRow);
  edCertificadoSenha = new QLineEdit;
  edCertificadoSenha->setEchoMode(QLineEdit::Password);
  form->addRow("Senha do certificado digital", edCertificadoSenha);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("Confirmar");
  auto* cancel = new QPushButton(pt("Cancel"));
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  form->addRow(buttons);
  // With the serial option chosen, the "..." button does nothing.
  connect(pick, &QPushButton::clicked, this, [this] {
    if (rbPfx->isChecked()) {
      const QString file = QFileDialog::getOpenFileName(
          this, "Seleção do certificado digital A1 (Arquivo .PFX)", QString(), "Arquivo .PFX (*.pfx)");
      if (!file.isEmpty()) edCertificado->setText(file);
    }
  });
  connect(ok, &QPushButton::clicked, this, [this] {
    // The environment number on the settings page is also stored here, before the certificate is
    // confirmed.
    core_->settings().environmentNumber = edCfgAmbiente->text().toStdString();
    core_->btCerConfirmarClick(edCertificado->text().toStdString(),
                               edCertificadoSenha->text().toStdString());
    keepOnTop(ckPrimeiroPlano->isChecked());
    nbFIS->setCurrentIndex(0);
  });
  connect(cancel, &QPushButton::clicked, this, [this] { nbFIS->setCurrentIndex(0); });
  return page;
}

void TfrDorvane::showConfigPage() {
  // Fills the settings page from the core's snapshot; the certificate kind is left unchanged.
  const DorvaneCore::ConfigPage p = core_->configPage();
  edPastaSchemas->setText(q(p.pastaSchemas));
  edPastaSchemasGNRE->setText(q(p.pastaSchemasGNRE));
  cbSSLType->setCurrentIndex(cbSSLType->findText(q(p.sslType)));
  edCfgAmbiente->setText(q(p.environment));
  ckIniciarAtivo->setChecked(p.iniciarAtivo);
  ckPrimeiroPlano->setChecked(p.primeiroPlano);
  ckDesativaBackup->setChecked(p.desativaBackup);
  ckPermiteCupomPendente->setChecked(p.permiteCupomPendente);
  nbFIS->setCurrentIndex(1);
}

void TfrDorvane::showNTPage() {
  // One entry per NT item, each with a value and an enabled flag.
  const auto shown = core_->fisShowNTConfig();
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i == TFISConfigNT::VersaoQrCode) {
      cbVersaoQrCode->setCurrentIndex(cbVersaoQrCode->findText(q(shown[i].value)));
      cbVersaoQrCode->setEnabled(shown[i].enabled);
      continue;
    }
    ntChecks[i]->setChecked(shown[i].value == "S");
    ntChecks[i]->setEnabled(shown[i].enabled);
  }
}

void TfrDorvane::keepOnTop(bool on) {
  // Changing window flags hides a visible window, so it is shown again.
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (isVisible()) show();
}

// The settings links are usable only while inactive, as activeChanged passes !active.
void TfrDorvane::fisEnableSettings(bool on) {
  for (QPushButton* link : links) link->setEnabled(on);
}

void TfrDorvane::tick() {
  // Ticks never overlap: the timer stays off while the batch runs.
  tmOper.stop();
  // Restarting after the batch makes the next tick come a full second after it ends; a batch that
  // deactivates the core leaves the timer off.
  if (onTick) onTick();
  if (core_->active()) tmOper.start();
}

bool TfrDorvane::appendLogLine(const std::string& line, LogColour colour) {
  return logToRichEdit(memLOG, line, colour);
}

// QTextDocument counts one block per paragraph, and an empty log still counts one.
int TfrDorvane::logLineCount() const { return memLOG->document()->blockCount(); }

void TfrDorvane::clearLog() { memLOG->clear(); }

void TfrDorvane::showMessage(const std::string& text, BoxKind kind) {
  // When set, the hook gets the text and kind, and no dialog is shown.
  if (boxHook) return boxHook(text, kind);
  // Error selects the critical icon and "Error" title, Warning the warning pair, and any other
  // kind Information.
  QMessageBox box(kind == BoxKind::Error     ? QMessageBox::Critical
                  : kind == BoxKind::Warning ? QMessageBox::Warning
                                             : QMessageBox::Information,
                  kind == BoxKind::Error ? pt("Error") : kind == BoxKind::Warning ? pt("Warning")
                                                                                    : pt("Information"),
                  q(text), QMessageBox::Ok, this);
  box.button(QMessageBox::Ok)->setText(pt("OK"));
  box.exec();
}

bool TfrDorvane::confirm(const std::string& question) {
  if (confirmHook) return confirmHook(question);
  QMessageBox box(QMessageBox::Question, pt("Confirm"), q(question),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.button(QMessageBox::Yes)->setText(pt("&Yes"));
  box.button(QMessageBox::No)->setText(pt("&No"));
  // Only Yes confirms; closing the dialog counts as No.
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> TfrDorvane::askPassword(const std::string& title,
                                                   const std::string& prompt) {
  // The hook receives neither title nor prompt.
  if (passwordHook) return passwordHook();
  bool ok = false;
  const QString answer =
      QInputDialog::getText(this, q(title), q(prompt), QLineEdit::Password, QString(), &ok);
  // Cancel gives nullopt, unlike an empty password, which is returned as an empty string.
  if (!ok) return std::nullopt;
  return answer.toStdString();
}

// Handles pending events, so the window can repaint and take input while the core works on this
// thread.
void TfrDorvane::processEvents() { QApplication::processEvents(); }

void TfrDorvane::setStatusText(const std::string& text) { statusText->setText(q(text)); }

void TfrDorvane::setProgress(int step) { ProgressBar1->setValue(step); }

void TfrDorvane::showCounters(const Counters& c) {
  lbCFE_Emitidos->setText(QString::number(c.nfceIssued));
  lbCFE_Cancelados->setText(QString::number(c.nfceCancelled));
  lbNFE_Emitidos->setText(QString::number(c.nfeIssued));
  lbNFE_Cancelados->setText(QString::number(c.nfeCancelled));
  lbUltimoDOC->setText(QString::number(c.lastDocument));
}

void TfrDorvane::activeChanged(bool active) {
  btAtivaDesativa->setText(active ? "Desativar" : "Ativar");
  fisEnableSettings(!active);
  // The one-second operation runs only while active.
  if (active) tmOper.start();
  else tmOper.stop();
}

void TfrDorvane::closeEvent(QCloseEvent* event) {
  // Closing is allowed only when formCloseQuery agrees; otherwise the window stays open.
  // mainQueueTimer keeps running until the destructor.
  if (core_->formCloseQuery()) {
    tmOper.stop();
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace dorvane
