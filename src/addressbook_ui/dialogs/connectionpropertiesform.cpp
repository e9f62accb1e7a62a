/*
 * A dialog that edits the properties of one connection, of several connections at once, or of the
 * stored defaults (when no list is passed). The constructor copies each record as shown, and
 * load() fills the editors from the first record or from a scratch record. With several
 * connections, the editors start in an unmodified state and only the ones the user touches are
 * written. OK runs accept(), which validates the input and checks that the books will keep the
 * change; the accepted signal then runs save(). save() applies the editors to copies of the shown
 * records and merges only the user's changes into each live record, telling a synchronised book's
 * server first. The binding tables tie check boxes and button groups to record fields, and load,
 * save and the modification watch all share them.
 */
#include "addressbook_ui/dialogs/connectionpropertiesform.h"

#include "addressbook_ui/dialogs/dialogsize.h"
#include "addressbook_ui/dialogs/inputcheck.h"
#include "addressbook_ui/dialogs/orvendelidsettingsform.h"
#include "addressbook_ui/dialogs/spinboxentry.h"
#include "app/options/opts.h"
#include "connections/records/addressbook.h"
#include "connections/records/connection.h"
#include "ui_connectionpropertiesform.h"

#include <QButtonGroup>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>

#include <functional>
#include <iterator>
#include <memory>

namespace {

// A check box that stands for a bool key of the connection.
struct TBoolBinding {
    QCheckBox *box;
    // A pointer to member, so the same table serves loading, saving and the several-connection
    // watch.
    bool TConnection::*member;
};

// A check box that stands for one bit of "Flags"; the other bits stay as they are.
struct TFlagBinding {
    QCheckBox *box;
    // A single-bit mask: loading tests it with &, and saving sets or clears only that bit.
    quint32 bit;
};

// A button group whose ids are the values of an int key ("LocalCursorMode", ...).
struct TGroupBinding {
    QButtonGroup *group;
    // Read and written as the group's checked id, so the order of the group's buttons must match
    // the key's stored values.
    qint32 TConnection::*member;
};

// Built anew from the live ui on each call. Each entry is independent, so their order does not
// matter.
std::vector<TBoolBinding> boolBindings(Ui::TConnectionPropertiesForm &ui) {
    return {{ui.cbSaveSinglePassword, &TConnection::fSavePass},
            {ui.cbSaveUsrPwdPass, &TConnection::fMyUserSavePassword},
            {ui.cbAutoLogon, &TConnection::fAutoLogin},
            {ui.cbAutoCheckOnlineStatus, &TConnection::fAutoStatusCheck},
            {ui.cbUseIPv6, &TConnection::fUseIpV6},
            {ui.cbAdvMouseScroll, &TConnection::fAdvMouseSroll},
            {ui.cbConstProportions, &TConnection::fConstProportions},
            {ui.cbLogoffDisconnect, &TConnection::fLogoffOnDisconnect}};
}

// The bits are those the screen channel sends to the host in its configuration.
std::vector<TFlagBinding> flagBindings(Ui::TConnectionPropertiesForm &ui) {
    return {{ui.cbBlankScreen, 1},  {ui.cbLockControl, 2},      {ui.cbCaptureAlpha, 4},
            {ui.cbDisableAero, 16}, {ui.cbRemoveWallpaper, 32}, {ui.cbLockOnDisconnect, 64}};
}

// Reads the form's group pointers, so it is only usable after initButtonGroups() has made them.
std::vector<TGroupBinding> groupBindings(const TConnectionPropertiesForm &form) {
    return {{form.fLocalCursorGroup, &TConnection::fLocalCursorMode},
            {form.fRemoteCursorGroup, &TConnection::fRemoteCursorMode},
            {form.fInputModelGroup, &TConnection::fKeyboardInputModel}};
}

// One stored key that the dialog edits: compared between two records, and taken from one
// into the other. The passwords are compared in plain text (their stored form changes with
// every write).
struct TEditedKey {
    std::function<bool(const TConnection &, const TConnection &)> same;
    std::function<void(const TConnection &, TConnection &)> take;
};

// Builds both functions from one pointer to member: comparison uses == and copying uses
// assignment, so T needs both operations.
template <class T> TEditedKey memberKey(T TConnection::*member) {
    return {[member](const TConnection &a, const TConnection &b) { return a.*member == b.*member; },
            [member](const TConnection &from, TConnection &to) { to.*member = from.*member; }};
}

// Every key an editor of the dialog (or the ID settings it applies) writes, but "Flags",
// whose bits are merged one by one.
const std::vector<TEditedKey> &editedKeys() {
    // Built once on the first call (a function-local static) and shared by every dialog. The two
    // password entries go through the accessors instead of the member fields.
    static const std::vector<TEditedKey> keys = {
        memberKey(&TConnection::fCaption),
        memberKey(&TConnection::fPeerHost),
        memberKey(&TConnection::fPeerId),
        memberKey(&TConnection::fUseOrvendelId),
        memberKey(&TConnection::fUseCustomOrvServer),
        memberKey(&TConnection::fOrvServer),
        memberKey(&TConnection::fOrvIdPort),
        memberKey(&TConnection::fUseOrvIdIpV6),
        memberKey(&TConnection::fOrvIdUsePin),
        memberKey(&TConnection::fOrvIdPin),
        memberKey(&TConnection::fMyUserName),
        memberKey(&TConnection::fSavePass),
        memberKey(&TConnection::fMyUserSavePassword),
        memberKey(&TConnection::fAutoLogin),
        memberKey(&TConnection::fAutoStatusCheck),
        memberKey(&TConnection::fUseIpV6),
        memberKey(&TConnection::fAdvMouseSroll),
        memberKey(&TConnection::fConstProportions),
        memberKey(&TConnection::fLogoffOnDisconnect),
        memberKey(&TConnection::fPriorityAuthKind),
        memberKey(&TConnection::fPort),
        memberKey(&TConnection::fSortOrder),
        memberKey(&TConnection::fComment),
        memberKey(&TConnection::fRenderMode),
        memberKey(&TConnection::fColorDepth),
        memberKey(&TConnection::fLocalCursorMode),
        memberKey(&TConnection::fRemoteCursorMode),
        memberKey(&TConnection::fKeyboardInputModel),
        memberKey(&TConnection::fFps),
        {[](const TConnection &a, const TConnection &b) { return a.password() == b.password(); },
         [](const TConnection &from, TConnection &to) { to.setPassword(from.password()); }},
        {[](const TConnection &a, const TConnection &b) { return a.myUserPassword() == b.myUserPassword(); },
         [](const TConnection &from, TConnection &to) { to.setMyUserPassword(from.myUserPassword()); }},
    };
    return keys;
}

// Whether the two records agree on every key the dialog edits.
bool sameEditedKeys(const TConnection &a, const TConnection &b) {
    // Flags is compared as a whole here; takeUserChanges merges it bit by bit.
    if (a.fFlags != b.fFlags)
        return false;
    for (const TEditedKey &key : editedKeys()) {
        if (!key.same(a, b))
            return false;
    }
    return true;
}

// Writes into target what the user changed: every key (every bit of "Flags") in which the
// edited copy differs from the record as the dialog showed it. The rest of target stays as it
// is now, also where someone else changed it meanwhile.
void takeUserChanges(const TConnection &shown, const TConnection &edited, TConnection &target) {
    // Holds the target's mutex for the whole merge, so Flags and every key change together.
    QMutexLocker locker(target.fMutex);
    const quint32 changedBits = shown.fFlags ^ edited.fFlags;
    // Example: shown 0101 and edited 0110 give changedBits 0011. A target of 1001 becomes (1001 &
    // 1100) | (0110 & 0011) = 1010, so its bit 3, set elsewhere, survives.
    target.fFlags = (target.fFlags & ~changedBits) | (edited.fFlags & changedBits);
    // shown against edited decides what is taken, not target against edited, so a value changed
    // elsewhere is only overwritten when the user also changed that key.
    for (const TEditedKey &key : editedKeys()) {
        if (!key.same(shown, edited))
            key.take(edited, target);
    }
}

// A copy of the record's stored keys, the passwords included (a password typed for a login
// and not to be kept is not in the record's stored form).
std::unique_ptr<TConnection> copyOf(TConnection &c) {
    auto copy = std::make_unique<TConnection>();
    // assign() takes the stored keys; the two passwords below are set explicitly.
    copy->assign(c);
    copy->setPassword(c.password());
    copy->setMyUserPassword(c.myUserPassword());
    return copy;
}

// "ColorDepth" codes of the colour buttons by group id (1, 4, 8, 16 and 24 bits). The
// 16-bit button writes 5, not the 15-bit code 4.
constexpr quint8 ColorCodes[] = {1, 2, 3, 5, 6};
// The index in ColorCodes of the 16-bit button. colorIdOf skips it while searching, so it is only
// reached as the fallback.
constexpr int Color16Id = 3;

int colorIdOf(int code) {
    // Example: code 3 gives id 2. Code 5 sits at id 3 but is skipped, and ends at Color16Id
    // through the fallback.
    for (int id = 0; id < int(std::size(ColorCodes)); ++id) {
        if (id != Color16Id && ColorCodes[id] == code)
            return id;
    }
    return Color16Id; // 4, 5 and anything unknown show as 16 bits
}

// "RenderMode" 1..4 is group id 0..3; anything else shows as normal.
int viewModeIdOf(int renderMode) {
    // Example: RenderMode 3 gives id 2, while 0 or 7 give 0. saveEditors adds 1 back when writing.
    return renderMode >= 1 && renderMode <= 4 ? renderMode - 1 : 0;
}

// Checks the button with that id and no other; -1 (or an id no button has) checks none,
// which an exclusive group allows only while it is not exclusive.
void checkOnly(QButtonGroup *group, int id) {
    // Exclusivity is switched off first, because an exclusive group will not uncheck its last
    // checked button, and id -1 could then clear nothing.
    group->setExclusive(false);
    for (QAbstractButton *b : group->buttons())
        b->setChecked(group->id(b) == id);
    group->setExclusive(true);
}

// Ids follow the order of the buttons from 0, which is what the binding tables and ColorCodes
// index by. The group is a child of owner.
QButtonGroup *makeGroup(QObject *owner, std::initializer_list<QAbstractButton *> buttons) {
    auto *group = new QButtonGroup(owner);
    group->setExclusive(true);
    int id = 0;
    for (QAbstractButton *b : buttons)
        group->addButton(b, id++);
    return group;
}

} // namespace

TConnectionPropertiesForm::TConnectionPropertiesForm(QList<TConnection *> *connections, QWidget *parent,
                                                     TConnectionManager *manager)
    : QDialog(parent), ui(new Ui::TConnectionPropertiesForm),
      fManager(manager ? manager : GlobalViewer::ConnectionManager) {
    ui->setupUi(this);
    // Kept because loadEditors can leave the rate at index -1 when the stored rate is not in the
    // list; on_cbEnableFpsLimit_clicked returns to this index.
    fDesignedFpsIndex = ui->cbFpsLimit->currentIndex();
    fHostPortEntry = new TSpinBoxEntry(*ui->sbHostPort, tr("The host's port"));
    fHostPortEntry->setProblemLabel(*ui->lbHostPortProblem);
    fSortOrderEntry = new TSpinBoxEntry(*ui->sbSortOrder, tr("The sort order"));
    fSortOrderEntry->setProblemLabel(*ui->lbSortOrderProblem);
    // save() runs only when the dialog is accepted, after accept() has validated the input; Cancel
    // writes nothing.
    connect(this, &QDialog::accepted, this, &TConnectionPropertiesForm::save);
    initButtonGroups();

    fScratchConnection = new TConnection;
    // The scratch record starts as the stored defaults. In default mode it is the record being
    // edited; with several connections it only seeds the ID settings.
    TConnectionManager::resetConnectionOptions(*fScratchConnection);
    fDefaultMode = connections == nullptr;
    // In default mode the scratch record is the only entry. A non-null but empty list stays empty,
    // and load() then shows nothing.
    fConnections = fDefaultMode ? QList<TConnection *>{fScratchConnection} : *connections;
    fMultiMode = fConnections.size() > 1;
    const bool oneMode = !fDefaultMode && !fMultiMode;

    if (!fDefaultMode && fManager) {
        for (TConnection *c : qAsConst(fConnections)) {
            // A hold is kept only when the manager still maps the runtime id to this very pointer.
            // fFromStore then marks the records whose later removal stillInStore() can detect.
            TConnectionHold hold = fManager->holdConnectionById(c->fRuntimeId);
            if (hold.get() == c) {
                fFromStore.insert(c);
                fHolds.push_back(std::move(hold));
            }
        }
    }
    // What the dialog shows, kept: OK writes only what the user changed against it.
    if (!fDefaultMode) {
        for (TConnection *c : qAsConst(fConnections))
            fShown.push_back(copyOf(*c));
    }

    // The option to make the settings the default is offered only for one connection, and save()
    // reads it only in that case.
    ui->cbSetDefault->setVisible(oneMode);
    if (fDefaultMode) {
        const QString why = tr("New connections do not take credentials from the defaults.");
        for (QLineEdit *edit : {ui->leSinglePassword, ui->leUsrPwdUsername, ui->leUsrPwdPassword}) {
            edit->setEnabled(false);
            edit->setToolTip(why);
        }
    }
    // A field that a warning points at may lie on another page: the list follows the stack.
    connect(ui->stackedWidget, &QStackedWidget::currentChanged, this, [this](int index) {
        // Rows are matched by their stored page index, not by position, because initNavList()
        // skips some pages. Setting the row that is already current emits no change, so the two
        // signals do not loop.
        for (int row = 0; row < ui->lwNavigation->count(); ++row) {
            if (ui->lwNavigation->item(row)->data(PageIndexRole).toInt() == index)
                ui->lwNavigation->setCurrentRow(row);
        }
    });

    initNavList();
    // Runs after initButtonGroups() and initNavList(). With several connections it also installs
    // the modification watch.
    load();

    if (fDefaultMode) {
        setWindowTitle(tr("Default connection properties"));
    } else {
        ui->buttonBox->button(QDialogButtonBox::RestoreDefaults)->hide();
        // The box hands the focus Tab brings it to its first button, which is the hidden one:
        // Tab would stop before the box.
        ui->buttonBox->setFocusProxy(ui->buttonBox->button(QDialogButtonBox::Ok));
        // value(0) gives null on an empty list instead of failing, so the caption falls back to an
        // empty string.
        setWindowTitle(fMultiMode
                           ? tr("Properties: selected connections - %1").arg(fConnections.size())
                           : tr("Properties: %1")
                                 .arg(fConnections.value(0) ? fConnections.value(0)->fCaption : QString()));
    }
    TDialogSize::fitToContents(*this);
}

void TConnectionPropertiesForm::setFolderTitle(const QStringList &folderCaptions) {
    // Replaces the title set by the constructor; the defaults dialog keeps its own. Example: two
    // folders and 7 connections give "Properties: 2 folders - 7 connection(s)", with %n choosing
    // the plural form.
    if (fDefaultMode || folderCaptions.isEmpty())
        return;
    const int count = fConnections.size();
    setWindowTitle(
        folderCaptions.size() == 1
            ? tr("Properties: folder \"%1\" - %n connection(s)", nullptr, count).arg(folderCaptions.first())
            : tr("Properties: %1 folders - %n connection(s)", nullptr, count).arg(folderCaptions.size()));
    TDialogSize::fitToContents(*this);
}

TConnectionPropertiesForm::~TConnectionPropertiesForm() {
    // The dialog owns only the scratch record; the connections passed in are not deleted here.
    delete fScratchConnection;
    delete ui;
}

bool TConnectionPropertiesForm::isMarkedModified(const QObject *editor) {
    // The mark is a dynamic property set by widgetChangedHandler(); a null editor counts as
    // unmarked.
    return editor && editor->property(ModifiedProperty).toBool();
}

// ---- building ----

void TConnectionPropertiesForm::initButtonGroups() {
    // The order of the buttons sets the ids: view modes 0..3 stand for RenderMode 1..4, colour ids
    // index ColorCodes, and the other three groups' ids are the stored key values.
    fViewModeGroup =
        makeGroup(this, {ui->rbNormal, ui->rbStretch, ui->rbFullscreen, ui->rbFullscreenStretch});
    fColorGroup = makeGroup(this, {ui->rbColor1, ui->rbColor4, ui->rbColor8, ui->rbColor16, ui->rbColor24});
    fLocalCursorGroup =
        makeGroup(this, {ui->rbLocalCurRemoteShape, ui->rbLocalCurPoint, ui->rbLocalCurStandard});
    fRemoteCursorGroup =
        makeGroup(this, {ui->rbRemoteCurViewOnly, ui->rbRemoteCurAlways, ui->rbRemoteCurNever});
    fInputModelGroup = makeGroup(this, {ui->rbKbdInputScanCode, ui->rbKbdInputUnicode});
}

void TConnectionPropertiesForm::initNavList() {
    const QString entries[] = {tr("General"),        tr("Security"),
                               tr("Authentication"), tr("Orvendel-ID"),
                               tr("Network"),        tr("Remote screen mode"),
                               tr("Quality"),        tr("Additional properties"),
                               tr("Cursor"),         tr("Keyboard")};
    const bool oneMode = !fDefaultMode && !fMultiMode;
    QListWidget *list = ui->lwNavigation;
    list->clear();
    for (int index = 0; index < int(std::size(entries)); ++index) {
        // The General page appears only for one connection, and the Orvendel-ID page only
        // otherwise. The stored index stays the stack's page number, so showPage() uses it
        // directly.
        if ((index == PageGeneral && !oneMode) || (index == PageOrvendelId && oneMode))
            continue;
        auto *item = new QListWidgetItem(QLatin1Char(' ') + entries[index], list);
        item->setData(PageIndexRole, index);
    }
    // Entries a little taller than the list's own rows, for an easier aim.
    const QSize entry(list->sizeHintForColumn(0), list->sizeHintForRow(0) + 8);
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setSizeHint(entry);
    // Selecting row 0 shows its page through on_lwNavigation_currentItemChanged. When General is
    // skipped, that page is not page 0.
    list->setCurrentRow(0);
}

// ---- load ----

void TConnectionPropertiesForm::load() {
    // An empty list comes only from a caller that passed one, and leaves the editors as designed.
    if (fConnections.isEmpty())
        return;
    // One connection edits its own ID settings. The defaults and several connections start from
    // the scratch record, that is, from the stored defaults.
    TConnection &idSource = fDefaultMode || fMultiMode ? *fScratchConnection : *fConnections.first();
    idSource.readIdSettings(fIdSettings);
    // With several connections, no record's values are shown: every editor is put into its
    // unmodified state instead.
    if (fMultiMode) {
        initModificationAlert();
        updateUi();
        return;
    }
    TConnection &source = fDefaultMode ? *fScratchConnection : *fConnections.first();
    if (!fDefaultMode)
        loadGeneral(source);
    loadEditors(source);
    updateUi();
}

void TConnectionPropertiesForm::loadGeneral(TConnection &c) {
    ui->leCaption->setText(c.fCaption);
    fLoadedUseId = c.fUseOrvendelId;
    ui->rbOrvendelConnection->setChecked(c.fUseOrvendelId);
    ui->rbDirectConnection->setChecked(!c.fUseOrvendelId);
    ui->leIpAddress->setText(c.fPeerHost);
    ui->leId->setText(c.fPeerId);
}

void TConnectionPropertiesForm::loadEditors(TConnection &c) {
    // The defaults keep no credentials: their fields stay empty.
    const bool credentials = !fDefaultMode;
    ui->leSinglePassword->setText(credentials ? c.password() : QString());
    ui->leUsrPwdUsername->setText(credentials ? c.fMyUserName : QString());
    ui->leUsrPwdPassword->setText(credentials ? c.myUserPassword() : QString());
    for (const TBoolBinding &b : boolBindings(*ui))
        b.box->setChecked(c.*b.member);
    for (const TFlagBinding &b : flagBindings(*ui))
        b.box->setChecked(c.fFlags & b.bit);

    const int authIndex = c.fPriorityAuthKind;
    // A stored kind outside the list leaves no method chosen, and saveEditors() then keeps the
    // stored value.
    ui->cbAuthMethod->setCurrentIndex(authIndex >= 0 && authIndex < ui->cbAuthMethod->count() ? authIndex
                                                                                              : -1);
    fHostPortEntry->load(c.fPort);
    fSortOrderEntry->load(c.fSortOrder);
    ui->leComment->setText(c.fComment);

    checkOnly(fViewModeGroup, viewModeIdOf(c.fRenderMode));
    checkOnly(fColorGroup, colorIdOf(c.fColorDepth));
    for (const TGroupBinding &b : groupBindings(*this))
        checkOnly(b.group, c.*b.member);

    ui->cbEnableFpsLimit->setChecked(c.fFps > 0);
    // A rate that is not in the list gives index -1, and saveEditors() then leaves fFps as it is.
    // An fFps of 0 also clears the limit box.
    ui->cbFpsLimit->setCurrentIndex(ui->cbFpsLimit->findText(QString::number(c.fFps)));
}

void TConnectionPropertiesForm::updateUi() {
    // Example: a custom server S on port 5000 reads "S [5000]".
    const QString server = fIdSettings.fUseCustomOrvServer
                               ? fIdSettings.fOrvServer + QStringLiteral(" [") +
                                     QString::number(fIdSettings.fOrvIdPort) + QLatin1Char(']')
                               : tr("default");
    const QString line = tr("Orvendel-ID Server: %1").arg(server);
    ui->lbIdServer1->setText(line);
    ui->lbIdServer2->setText(line);
    // Only a single connection has its direct-or-ID radio buttons filled, so only then do they
    // steer the fields.
    if (!fDefaultMode && !fMultiMode) {
        ui->leIpAddress->setEnabled(ui->rbDirectConnection->isChecked());
        ui->leId->setEnabled(ui->rbOrvendelConnection->isChecked());
        ui->pbChangeIdServer->setEnabled(ui->rbOrvendelConnection->isChecked());
    }
    // checkState() is used rather than isChecked(): with several connections a partially checked
    // box keeps the rate disabled.
    ui->cbFpsLimit->setEnabled(ui->cbEnableFpsLimit->checkState() == Qt::Checked);
}

// ---- several connections: modification marks ----

void TConnectionPropertiesForm::initModificationAlert() {
    // Every bound box and group is watched, so one added to a binding table is saved here too.
    for (const TBoolBinding &b : boolBindings(*ui))
        setWidgetModificationHandler(b.box);
    for (const TFlagBinding &b : flagBindings(*ui))
        setWidgetModificationHandler(b.box);
    // This one box stands for both the limit switch and the rate, so saveEditors() takes both only
    // when the box is marked.
    setWidgetModificationHandler(ui->cbEnableFpsLimit);
    for (QLineEdit *edit : {ui->leSinglePassword, ui->leUsrPwdUsername, ui->leUsrPwdPassword, ui->leComment})
        setWidgetModificationHandler(edit);
    for (const TGroupBinding &b : groupBindings(*this))
        setWidgetModificationHandler(b.group);
    setWidgetModificationHandler(fViewModeGroup);
    setWidgetModificationHandler(fColorGroup);

    // No method is shown at first. activated is used, not currentIndexChanged, so only a pick by
    // the user marks the combo box.
    ui->cbAuthMethod->setCurrentIndex(-1);
    connect(ui->cbAuthMethod, QOverload<int>::of(&QComboBox::activated), this,
            [this] { widgetChangedHandler(*ui->cbAuthMethod); });
    // The spin boxes show their designed values until the user picks one.
    for (TSpinBoxEntry *entry : {fHostPortEntry, fSortOrderEntry}) {
        // The entry marks its spin box, which is the object saveEditors() asks takes() about.
        connect(entry, &TSpinBoxEntry::userChanged, this,
                [this, entry] { widgetChangedHandler(entry->box()); });
    }
}

void TConnectionPropertiesForm::setWidgetModificationHandler(QCheckBox *box) {
    // The partial state means "leave each connection's own value". The first click drops the third
    // state, so the box becomes a plain on/off box that counts as modified.
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
    connect(box, &QCheckBox::clicked, this, [this, box] {
        box->setTristate(false);
        widgetChangedHandler(*box);
    });
}

void TConnectionPropertiesForm::setWidgetModificationHandler(QLineEdit *edit) {
    edit->setPlaceholderText(tr("Not modified"));
    // textEdited fires only for typing, not for setText(), so loading never marks a field.
    connect(edit, &QLineEdit::textEdited, this, [this, edit] {
        edit->setPlaceholderText(QString());
        widgetChangedHandler(*edit);
    });
}

void TConnectionPropertiesForm::setWidgetModificationHandler(QButtonGroup *group) {
    // Starts with no button checked; saveEditors() skips the group while its checkedId() is -1.
    checkOnly(group, -1);
    connect(group, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            [this, group] { widgetChangedHandler(*group); });
}

void TConnectionPropertiesForm::widgetChangedHandler(QObject &editor) {
    editor.setProperty(ModifiedProperty, true);
}

bool TConnectionPropertiesForm::takes(const QObject *editor) const {
    // One connection and the defaults take every editor; several connections take only the marked
    // ones.
    return !fMultiMode || isMarkedModified(editor);
}

// ---- slots ----

void TConnectionPropertiesForm::on_lwNavigation_currentItemChanged(QListWidgetItem *current,
                                                                   QListWidgetItem *) {
    if (current)
        showPage(current->data(PageIndexRole).toInt());
}

void TConnectionPropertiesForm::showPage(int index) {
    // An index that is not a page of the stack is ignored.
    if (index >= 0 && index < ui->stackedWidget->count())
        ui->stackedWidget->setCurrentIndex(index);
}

void TConnectionPropertiesForm::on_pbChangeIdServer_clicked() {
    changeIdServer();
}

void TConnectionPropertiesForm::on_pbChangeOrvendelId_clicked() {
    changeIdServer();
}

void TConnectionPropertiesForm::changeIdServer() {
    // The form works on a copy of fIdSettings; only an accepted form writes back.
    // fIdSettingsChanged lets several connections take the server settings.
    TOrvendelIdSettingsForm form(fIdSettings, this);
    // The defaults take no PIN, and storeAsDefault() clears one as well.
    form.setPinAllowed(!fDefaultMode);
    if (form.exec() != QDialog::Accepted)
        return;
    fIdSettings.assign(form.fSettings);
    fIdSettingsChanged = true;
    updateUi();
}

void TConnectionPropertiesForm::on_pbProxy_clicked() {
    QMessageBox box(QMessageBox::Information, tr("Information"),
                    tr("It's not implemented in the beta version."), QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void TConnectionPropertiesForm::on_pbResetPort_clicked() {
    // Only the spin box changes here; the port is written on OK.
    fHostPortEntry->setValue(TConnection::DefaultPort);
}

void TConnectionPropertiesForm::on_rbDirectConnection_clicked() {
    updateUi();
}

void TConnectionPropertiesForm::on_rbOrvendelConnection_clicked() {
    updateUi();
}

void TConnectionPropertiesForm::on_cbEnableFpsLimit_clicked() {
    // A limit needs a rate: one switched on with none chosen starts at the designed one.
    if (ui->cbEnableFpsLimit->checkState() == Qt::Checked && ui->cbFpsLimit->currentIndex() < 0)
        ui->cbFpsLimit->setCurrentIndex(fDesignedFpsIndex);
    updateUi();
}

void TConnectionPropertiesForm::on_buttonBox_clicked(QAbstractButton *button) {
    // The button is hidden outside default mode, and this check keeps a click on it from doing
    // anything there.
    if (fDefaultMode && ui->buttonBox->standardButton(button) == QDialogButtonBox::RestoreDefaults)
        restoreDefaults();
}

void TConnectionPropertiesForm::restoreDefaults() {
    QMessageBox box(QMessageBox::Question, tr("Confirm restore"),
                    tr("Are you sure you want to restore default parameters?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    // The program's built-in defaults, not the stored ones.
    delete fScratchConnection;
    // A plain new record holds the built-in values, without resetConnectionOptions(). fConnections
    // must point at it before load(), because the old pointer was deleted.
    fScratchConnection = new TConnection;
    fConnections = {fScratchConnection};
    load();
}

// ---- OK ----

void TConnectionPropertiesForm::accept() {
    // The address checks run only for one connection, and only on a field the user edited or after
    // switching between direct and ID, so an untouched old value is not rejected.
    if (!fDefaultMode && !fMultiMode) {
        const bool useId = ui->rbOrvendelConnection->isChecked();
        const bool kindChanged = useId != fLoadedUseId;
        if (!useId && (ui->leIpAddress->isModified() || kindChanged) &&
            !TInputCheck::confirmHostAddress(*ui->leIpAddress,
                                             tr("Enter the host's IP address or DNS name.")))
            return;
        if (useId && (ui->leId->isModified() || kindChanged)) {
            const QString id = ui->leId->text().trimmed();
            if (id.isEmpty()) {
                TInputCheck::warn(*ui->leId, tr("Enter the host's Orvendel-ID."));
                return;
            }
            if (!TInputCheck::isOrvendelId(id)) {
                TInputCheck::warn(*ui->leId, tr("\"%1\" is not an Orvendel-ID.").arg(id));
                return;
            }
        }
    }
    // Both spin entries are confirmed in every mode; a failure keeps the dialog open.
    if (!fHostPortEntry->confirm() || !fSortOrderEntry->confirm())
        return;
    // Runs last because it may show a box. Only QDialog::accept() emits the accepted signal that
    // triggers save().
    if (!changesWillLast())
        return;
    QDialog::accept();
}

TAddressBook *TConnectionPropertiesForm::syncedBookOf(const TConnection &c) const {
    TAddressBook *book = fManager ? fManager->getAddressBookById(c.fAbId) : nullptr;
    // Null for an unknown, inactive or unsynchronised book.
    return book && book->fActive && book->fEnableOnlineSync ? book : nullptr;
}

bool TConnectionPropertiesForm::changesWillLast() {
    // The defaults go to the options, not to a book, so no book can undo them.
    if (fDefaultMode)
        return true;
    // A synchronised book takes its content from its server: an edit the server is not told
    // of, or does not allow, would be undone by the next content. A book that is not ready is
    // not changed at all.
    QString problem;
    for (TConnection *c : qAsConst(fConnections)) {
        // A record already dropped from the store is reported by save() instead.
        if (!stillInStore(c))
            continue;
        // Its book began to load again or to take its server's content while the dialog was open.
        problem = fManager->bookBusyText(c->fAbId);
        // The first problem found ends the loop, and one message reports it.
        if (!problem.isEmpty())
            break;
        TAddressBook *book = syncedBookOf(*c);
        if (!book)
            continue;
        if (!fManager->isBookConnected(*book)) {
            problem = tr("The changes cannot be saved now: the sync server of the address book \"%1\" is "
                         "inaccessible or offline.")
                          .arg(book->fCaption);
            break;
        }
        if (c->fReadOnly) {
            problem = tr("The changes cannot be saved: the sync server allows no changes to \"%1\" in the address "
                         "book \"%2\".")
                          .arg(c->fCaption, book->fCaption);
            break;
        }
    }
    if (problem.isEmpty())
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Address book error."), problem, QMessageBox::Ok, this);
    box.setInformativeText(tr("Nothing was changed. Try again when the server allows it, or cancel."));
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return false;
}

// ---- save ----

bool TConnectionPropertiesForm::stillInStore(TConnection *c) const {
    // A record the manager never held passes. A held record passes only while the manager still
    // maps its runtime id to this pointer.
    return !fFromStore.contains(c) || (fManager && fManager->getConnectionById(c->fRuntimeId) == c);
}

void TConnectionPropertiesForm::save() {
    if (fConnections.isEmpty())
        return;
    if (fDefaultMode) {
        // The scratch record takes every editor and becomes the stored defaults; nothing is
        // merged.
        TConnection &c = *fConnections.first();
        applyEditors(c);
        storeAsDefault(c);
        return;
    }
    // Each record as the user left it in the dialog: what it showed, with the editors applied.
    std::vector<std::unique_ptr<TConnection>> edited;
    // Built from fShown, not from the live records, so a change made elsewhere meanwhile is not
    // mistaken for the user's.
    for (size_t i = 0; i < fShown.size(); ++i) {
        edited.push_back(copyOf(*fShown[i]));
        applyEditors(*edited.back());
    }
    QStringList notes;
    bool lost = false;
    // One post per book, in the order the books first appear.
    QStringList bookIds;
    QHash<QString, QList<int>> byBook;
    for (int i = 0; i < fConnections.size(); ++i) {
        TConnection *c = fConnections.at(i);
        // Compared on the edited keys and Flags only.
        const bool userChanged = !sameEditedKeys(*fShown[size_t(i)], *edited[size_t(i)]);
        if (!stillInStore(c)) {
            // Its book was replaced by the server's content without it.
            if (userChanged) {
                notes << tr("\"%1\" was removed from its address book while its properties were open; your "
                            "changes to it were not saved.")
                             .arg(fShown[size_t(i)]->fCaption);
                lost = true;
            }
            continue;
        }
        bool changedMeanwhile = false;
        {
            // Locked because other threads may be writing the live record.
            QMutexLocker locker(c->fMutex);
            changedMeanwhile = !sameEditedKeys(*fShown[size_t(i)], *c);
        }
        if (userChanged && changedMeanwhile)
            notes << tr("\"%1\" was changed elsewhere (by its sync server or a login) while its properties were "
                        "open. Only the settings you changed were written; the others keep their new values.")
                         .arg(fShown[size_t(i)]->fCaption);
        // bookIds keeps the order in which books are first seen, which QHash does not.
        if (!byBook.contains(c->fAbId))
            bookIds << c->fAbId;
        byBook[c->fAbId] << i;
    }
    for (const QString &bookId : qAsConst(bookIds)) {
        const QList<int> indexes = byBook.value(bookId);
        // The first record's book stands for the whole group, since the group was collected by
        // book id.
        if (TAddressBook *book = syncedBookOf(*fConnections.at(indexes.first()))) {
            // The server hears of the change before it is made here.
            std::vector<std::unique_ptr<TConnection>> merged;
            QList<TConnection *> posted;
            for (int i : indexes) {
                // Each posted copy is the live record with only the user's changes merged in, so
                // the server gets what the record is about to become.
                merged.push_back(copyOf(*fConnections.at(i)));
                takeUserChanges(*fShown[size_t(i)], *edited[size_t(i)], *merged.back());
                posted << merged.back().get();
            }
            // A failed post skips this book's local write entirely, so none of its records change
            // here.
            if (!fManager->postAddEditEntities(bookId, posted, {})) {
                notes << tr("The changes could not be sent to the sync server of the address book \"%1\" and were "
                            "not saved.")
                             .arg(book->fCaption);
                lost = true;
                continue;
            }
        }
        for (int i : indexes) {
            TConnection *c = fConnections.at(i);
            // Under the record's lock: login and channel threads read these keys meanwhile.
            c->editStoredKeys([&](TConnection &record) {
                takeUserChanges(*fShown[size_t(i)], *edited[size_t(i)], record);
                return true;
            });
            // A view update is asked for only for records held from the manager.
            if (fFromStore.contains(c))
                fManager->doConnectionViewUpdate(c->fRuntimeId);
        }
        // Skipped for an empty book id or when there is no manager.
        if (!bookId.isEmpty() && fManager)
            fManager->markBookChanged(bookId);
    }
    if (!fMultiMode && ui->cbSetDefault->isChecked())
        storeAsDefault(*edited.front());
    if (!notes.isEmpty()) {
        // Parented to the dialog's parent, opened without blocking and deleted on close, so the
        // box does not depend on this dialog staying open.
        auto *box = new QMessageBox(lost ? QMessageBox::Warning : QMessageBox::Information, windowTitle(),
                                    notes.join(QStringLiteral("\n\n")), QMessageBox::Ok, parentWidget());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void TConnectionPropertiesForm::applyEditors(TConnection &c) {
    // One connection and the defaults always take the ID settings; several connections take them
    // only after the ID form was accepted.
    if (!fMultiMode || fIdSettingsChanged) {
        // Several connections share the server settings but each keeps its own choice of
        // direct or ID connection.
        const bool useId = c.fUseOrvendelId;
        c.applyIdSettings(fIdSettings, false);
        if (fMultiMode)
            c.fUseOrvendelId = useId;
    }
    if (!fDefaultMode && !fMultiMode)
        saveGeneral(c);
    saveEditors(c);
}

void TConnectionPropertiesForm::saveGeneral(TConnection &c) {
    c.fCaption = ui->leCaption->text();
    c.fUseOrvendelId = ui->rbOrvendelConnection->isChecked();
    c.fPeerHost = ui->leIpAddress->text();
    c.fPeerId = ui->leId->text();
}

void TConnectionPropertiesForm::saveEditors(TConnection &c) {
    if (!fDefaultMode) {
        // Several connections take a password only when one was typed: an empty field
        // there means "leave each connection's own".
        const QString password = ui->leSinglePassword->text();
        if (takes(ui->leSinglePassword) && !(fMultiMode && password.isEmpty()))
            c.setPassword(password);
        const QString userPassword = ui->leUsrPwdPassword->text();
        if (takes(ui->leUsrPwdPassword) && !(fMultiMode && userPassword.isEmpty()))
            c.setMyUserPassword(userPassword);
        if (takes(ui->leUsrPwdUsername))
            c.fMyUserName = ui->leUsrPwdUsername->text();
    }
    for (const TBoolBinding &b : boolBindings(*ui)) {
        if (takes(b.box))
            c.*b.member = b.box->isChecked();
    }
    for (const TFlagBinding &b : flagBindings(*ui)) {
        if (takes(b.box))
            c.fFlags = b.box->isChecked() ? (c.fFlags | b.bit) : (c.fFlags & ~b.bit);
    }
    // Index -1 (an out-of-range stored kind, or an unmarked list) keeps the stored kind.
    if (takes(ui->cbAuthMethod) && ui->cbAuthMethod->currentIndex() >= 0)
        c.fPriorityAuthKind = ui->cbAuthMethod->currentIndex();
    if (takes(ui->sbHostPort))
        c.fPort = fHostPortEntry->value();
    if (takes(ui->sbSortOrder))
        c.fSortOrder = fSortOrderEntry->value();
    if (takes(ui->leComment))
        c.fComment = ui->leComment->text();

    if (takes(fViewModeGroup) && fViewModeGroup->checkedId() >= 0)
        c.fRenderMode = fViewModeGroup->checkedId() + 1;
    if (takes(fColorGroup) && fColorGroup->checkedId() >= 0)
        c.fColorDepth = ColorCodes[fColorGroup->checkedId()];
    for (const TGroupBinding &b : groupBindings(*this)) {
        if (takes(b.group) && b.group->checkedId() >= 0)
            c.*b.member = b.group->checkedId();
    }
    if (takes(ui->cbEnableFpsLimit) && ui->cbFpsLimit->currentIndex() >= 0)
        c.fFps =
            ui->cbEnableFpsLimit->checkState() == Qt::Checked ? ui->cbFpsLimit->currentText().toInt() : 0;
}

void TConnectionPropertiesForm::storeAsDefault(TConnection &c) {
    TOpts *options = GlobalViewer::Opt;
    // Without options there is nowhere to store the defaults, so nothing happens.
    if (!options)
        return;
    TConnection defaults;
    defaults.assign(c);
    // Settings only: nothing that belongs to one host or one place in a book.
    defaults.setPassword(QString());
    defaults.setMyUserPassword(QString());
    defaults.fMyUserName.clear();
    defaults.fOrvIdPin.clear();
    defaults.fCertificate.clear();
    defaults.fCaption.clear();
    defaults.fPeerHost.clear();
    defaults.fPeerIP.clear();
    defaults.fPeerId.clear();
    defaults.fMac.clear();
    defaults.fUseCascadeConnect = false;
    defaults.fCascadeHost.clear();
    defaults.fLastVersion = 0;
    defaults.fLastBetaVersion = 0;
    defaults.fLastTextVersion.clear();
    defaults.fParentGroupId.clear();
    defaults.fAbId.clear();
    defaults.fFragmentRoot = false;
    QByteArray bytes;
    // A failed serialize leaves the stored defaults as they were.
    if (!defaults.serialize(bytes))
        return;
    {
        // The bytes are set under the options' lock, and save() runs after the lock is released.
        QMutexLocker locker(options->fMutex);
        options->fDefaultConnection = bytes;
    }
    options->save(false);
}
