// labels: gui
#include <QtTest>

#include <QStandardItemModel>
#include <QToolTip>
#include <QTransform>

#include "foundation/widgets/busyindicator.h"
#include "foundation/widgets/elidingheaderview.h"
#include "foundation/widgets/qmytreeview.h"

#include "doubleclick.h"

// Needed so that QTest::addColumn and QFETCH accept these types as column data.
Q_DECLARE_METATYPE(QAbstractItemView::EditTriggers)
Q_DECLARE_METATYPE(BusyIndicator::IndicatorStyle)

namespace {
using Trigger = QAbstractItemView::EditTrigger;
using Triggers = QAbstractItemView::EditTriggers;

// Opens the view's protected edit hook, the one the base view calls for every edit request.
class ProbeTreeView : public QMyTreeView {
public:
    using QMyTreeView::edit;
    // state() is protected in the base view; EditingState holds while an editor is open.
    bool isEditing() const { return state() == EditingState; }
};

// Passed through the data tables as int and cast back in the test.
enum Handler { NoHandler, HandlerAccepts, HandlerRefuses };

// A tree view over two editable rows, with a handler that records what it was asked.
struct TreeFixture {
    // The model is declared before the view, so the view is destroyed first and never outlives its
    // model.
    QStandardItemModel model;
    ProbeTreeView view;
    // Every trigger the handler was asked about, in order; an empty list means the handler was
    // never consulted.
    QList<Trigger> asked;

    // The first row is made current so that key presses act on it; the handler captures this, so
    // the fixture must stay where it was built.
    TreeFixture(Triggers triggers, Handler handler) {
        model.appendRow(new QStandardItem(QStringLiteral("first")));
        model.appendRow(new QStandardItem(QStringLiteral("second")));
        view.setModel(&model);
        view.setEditTriggers(triggers);
        view.setCurrentIndex(firstIndex());
        if (handler != NoHandler)
            view.fEditingHandler = [this, handler](const QModelIndex &index, Trigger trigger) {
                asked << trigger;
                // Only HandlerAccepts on a valid index says yes; each call is recorded first,
                // whatever the answer.
                return index.isValid() && handler == HandlerAccepts;
            };
    }
    QModelIndex firstIndex() const { return model.index(0, 0); }
    bool editing() const { return view.isEditing(); }
};

enum Gesture { DoubleClick, ClickThenDoubleClick, ClickOnText, ClickBesideText, CtrlClickOnText };

// Filled transparent and rendered without DrawWindowBackground, so only the indicator's own
// picture carries alpha and untouched pixels stay at 0.
QImage paintIndicator(BusyIndicator &indicator) {
    QImage image(indicator.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    indicator.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The alpha of the picture at point p of the indicator's 200 x 200 drawing square, which fills a
// square image centred on the widget.
int alphaAt(const QImage &image, QPointF p) {
    // Example: a 120-wide image gives scale 0.6, so drawing point (0, -82.5) lands on pixel (60,
    // 10.5), truncated to (60, 10).
    const qreal scale = image.width() / 200.0;
    // The height is scaled by the width's factor, so the image must be square.
    const QPoint pixel((image.width() / 2 + p.x() * scale), (image.height() / 2 + p.y() * scale));
    return qAlpha(image.pixel(pixel));
}
} // namespace

class TstSmallWidgets : public QObject {
    Q_OBJECT
private slots:
    void treeViewVeto_data();
    void treeViewVeto();
    void treeViewEditSlotAsksHandler();
    void treeViewUserEditsAskHandlerOnlyWhenAllowed();
    void treeViewRenamesOnlyOnSlowClickOnText_data();
    void treeViewRenamesOnlyOnSlowClickOnText();
    void treeViewShowsCutTextAsToolTip_data();
    void treeViewShowsCutTextAsToolTip();
    void headerShowsCutTextAsToolTip_data();
    void headerShowsCutTextAsToolTip();
    void headerEndsCutTextInEllipsis_data();
    void headerEndsCutTextInEllipsis();

    void indicatorStartsAndTurns();
    void indicatorRotatesInThirtyDegreeSteps();
    void indicatorPaintsEverySegment_data();
    void indicatorPaintsEverySegment();
    void indicatorArcFadesBehindItsHead_data();
    void indicatorArcFadesBehindItsHead();
    void indicatorCentresItsSquare();
    void indicatorsOfDifferentColoursKeepTheirColours();
};

// Columns: the triggers the view allows, the trigger passed to the edit hook, the handler, whether
// it was asked and whether an editor opens.
void TstSmallWidgets::treeViewVeto_data() {
    QTest::addColumn<Triggers>("triggers");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("handler");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("edits");

    const Triggers dbl = QAbstractItemView::DoubleClicked;
    const Triggers none = QAbstractItemView::NoEditTriggers;
    const Triggers dblKey = QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed;
    // AllEditTriggers passed as the trigger marks a forced edit, the one the edit slot makes
    // (checked in treeViewEditSlotAsksHandler).
    const int all = QAbstractItemView::AllEditTriggers;

    // Forced edits (the edit slot) skip the trigger check, even where the view allows none.
    QTest::newRow("forced, no handler") << dbl << all << int(NoHandler) << false << true;
    QTest::newRow("forced, accepted") << dbl << all << int(HandlerAccepts) << true << true;
    QTest::newRow("forced, refused") << dbl << all << int(HandlerRefuses) << true << false;
    QTest::newRow("forced, view allows none") << none << all << int(HandlerAccepts) << true << true;
    // Allowed triggers are put to the handler.
    QTest::newRow("double click, no handler")
        << dbl << int(QAbstractItemView::DoubleClicked) << int(NoHandler) << false << true;
    QTest::newRow("double click, accepted")
        << dbl << int(QAbstractItemView::DoubleClicked) << int(HandlerAccepts) << true << true;
    QTest::newRow("double click, refused")
        << dbl << int(QAbstractItemView::DoubleClicked) << int(HandlerRefuses) << true << false;
    QTest::newRow("edit key among two, accepted")
        << dblKey << int(QAbstractItemView::EditKeyPressed) << int(HandlerAccepts) << true << true;
    QTest::newRow("edit key among two, refused")
        << dblKey << int(QAbstractItemView::EditKeyPressed) << int(HandlerRefuses) << true << false;
    // Triggers the view does not allow are refused without asking.
    QTest::newRow("key press not allowed")
        << dbl << int(QAbstractItemView::AnyKeyPressed) << int(HandlerAccepts) << false << false;
    QTest::newRow("edit key not allowed")
        << dbl << int(QAbstractItemView::EditKeyPressed) << int(HandlerAccepts) << false << false;
    QTest::newRow("key press not allowed, no handler")
        << dbl << int(QAbstractItemView::AnyKeyPressed) << int(NoHandler) << false << false;
    // NoEditTriggers as the trigger while the view allows double-clicks must be refused before the
    // handler is reached.
    QTest::newRow("bare event while triggers are set")
        << dbl << int(QAbstractItemView::NoEditTriggers) << int(HandlerAccepts) << false << false;
    // With no triggers at all a bare event reaches the handler; the base view then opens nothing.
    QTest::newRow("bare event, view allows none")
        << none << int(QAbstractItemView::NoEditTriggers) << int(HandlerAccepts) << true << false;
}

void TstSmallWidgets::treeViewVeto() {
    QFETCH(Triggers, triggers);
    QFETCH(int, trigger);
    QFETCH(int, handler);
    QFETCH(bool, asked);
    QFETCH(bool, edits);

    TreeFixture f(triggers, Handler(handler));
    // The protected hook is called with no event; its result and the view's state must both match
    // the table.
    QCOMPARE(f.view.edit(f.firstIndex(), Trigger(trigger), nullptr), edits);
    QCOMPARE(f.editing(), edits);
    // The handler is asked at most once per edit request.
    QCOMPARE(f.asked.size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(int(f.asked.first()), trigger);
}

void TstSmallWidgets::treeViewEditSlotAsksHandler() {
    {
        TreeFixture f(QAbstractItemView::DoubleClicked, HandlerAccepts);
        // Invoked by name, so the call goes through the public edit slot that takes only an index.
        QMetaObject::invokeMethod(&f.view, "edit", Q_ARG(QModelIndex, f.firstIndex()));
        QVERIFY(f.editing());
        // The slot reaches the handler with AllEditTriggers.
        QCOMPARE(f.asked, QList<Trigger>{QAbstractItemView::AllEditTriggers});
    }
    {
        TreeFixture f(QAbstractItemView::DoubleClicked, HandlerRefuses);
        // When its forced edit is refused, the base view's slot logs this warning; it is declared
        // as expected so it is not counted as stray output.
        QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
        // The using-declaration keeps every overload visible, so the one-argument slot is called
        // directly here.
        f.view.edit(f.firstIndex());
        QVERIFY(!f.editing());
        QCOMPARE(f.asked, QList<Trigger>{QAbstractItemView::AllEditTriggers});
    }
}

// Through the view's own event handling: keys and clicks reach the hook with their triggers.
void TstSmallWidgets::treeViewUserEditsAskHandlerOnlyWhenAllowed() {
    TreeFixture f(QAbstractItemView::DoubleClicked, HandlerRefuses);
    f.view.resize(300, 200);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));

    // Neither F2 nor a plain letter is an allowed trigger in this fixture.
    QTest::keyClick(&f.view, Qt::Key_F2);
    QTest::keyClick(&f.view, Qt::Key_X);
    QVERIFY(f.asked.isEmpty()); // key presses are not allowed: the handler is never asked
    QVERIFY(!f.editing());

    const QPoint centre = f.view.visualRect(f.firstIndex()).center();
    // A single click comes first so that the check below shows only the double-click reached the
    // handler.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QCOMPARE(f.asked, QList<Trigger>{QAbstractItemView::DoubleClicked}); // the clicks before it are not edits
    // The handler refused, so no editor opens even though it was asked.
    QVERIFY(!f.editing());

    // Only the edit key is allowed here and the handler accepts, so F2 alone opens the editor.
    TreeFixture g(QAbstractItemView::EditKeyPressed, HandlerAccepts);
    g.view.resize(300, 200);
    g.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g.view));
    QTest::keyClick(&g.view, Qt::Key_F2);
    QCOMPARE(g.asked, QList<Trigger>{QAbstractItemView::EditKeyPressed});
    QVERIFY(g.editing());
}

// Columns: whether the second row is already current and settled, the gesture, whether a rename
// starts and how many activated signals follow.
void TstSmallWidgets::treeViewRenamesOnlyOnSlowClickOnText_data() {
    QTest::addColumn<bool>("settled");
    QTest::addColumn<int>("gesture");
    QTest::addColumn<bool>("renames");
    QTest::addColumn<int>("activations");

    // Settled: the row under the pointer has been current and selected for a while.
    QTest::newRow("double-click on another row") << false << int(DoubleClick) << false << 1;
    QTest::newRow("double-click on the selected row") << true << int(DoubleClick) << false << 1;
    QTest::newRow("click, then a double-click a second later")
        << false << int(ClickThenDoubleClick) << false << 1;
    QTest::newRow("first click on another row") << false << int(ClickOnText) << false << 0;
    QTest::newRow("slow second click on the text") << true << int(ClickOnText) << true << 0;
    QTest::newRow("slow second click beside the text") << true << int(ClickBesideText) << false << 0;
    QTest::newRow("slow second click with Ctrl") << true << int(CtrlClickOnText) << false << 0;
}

void TstSmallWidgets::treeViewRenamesOnlyOnSlowClickOnText() {
    QFETCH(bool, settled);
    QFETCH(int, gesture);
    QFETCH(bool, renames);
    QFETCH(int, activations);

    // SelectedClicked is the trigger a slow click on a selected row would use; EditKeyPressed
    // keeps a second trigger allowed.
    TreeFixture f(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed, HandlerAccepts);
    f.view.resize(300, 200);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QSignalSpy activated(&f.view, &QAbstractItemView::activated);
    const QModelIndex second = f.model.index(1, 0);
    const int interval = QApplication::doubleClickInterval();
    // Waiting one double-click interval plus 100 ms after making the row current lets it count as
    // settled, so the next click cannot pair with an earlier one.
    if (settled) {
        f.view.setCurrentIndex(second);
        QTest::qWait(interval + 100);
    }
    const QRect cell = f.view.visualRect(second);
    // 8 px in from the left edge lies on the short text "second"; 8 px in from the right edge of a
    // 300-wide view lies past it.
    const QPoint onText(cell.left() + 8, cell.center().y());
    const QPoint besideText(cell.right() - 8, cell.center().y());
    // Both points are checked before the gesture, so a failure below is about renaming, not about
    // where the pointer landed.
    QVERIFY(f.view.isOnText(second, onText));
    QVERIFY(!f.view.isOnText(second, besideText));
    QWidget *viewport = f.view.viewport();
    switch (Gesture(gesture)) {
    case DoubleClick:
        realDoubleClick(viewport, onText);
        break;
    case ClickThenDoubleClick:
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, onText);
        // A full second apart, the click and the double-click are not one gesture, yet the
        // double-click must still not start a rename.
        QTest::qWait(1000);
        realDoubleClick(viewport, onText);
        break;
    case ClickOnText:
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, onText);
        break;
    case ClickBesideText:
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, besideText);
        break;
    case CtrlClickOnText:
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, onText);
        break;
    }
    if (renames) {
        // The editor may open only after a delay, so the state is polled for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(f.editing(), 5000);
        QCOMPARE(f.asked, QList<Trigger>{QAbstractItemView::SelectedClicked});
        QCOMPARE(f.view.currentIndex(), second);
    } else {
        // Well past the moment a delayed editor would open.
        QTest::qWait(2 * interval + 200);
        QVERIFY(!f.editing());
        QVERIFY(f.asked.isEmpty());
    }
    // Only the double-click gestures emit activated, once each; single clicks emit none.
    QCOMPARE(activated.count(), activations);
}

void TstSmallWidgets::treeViewShowsCutTextAsToolTip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ownTip");
    QTest::addColumn<QString>("shown");
    const QString longText = QStringLiteral("A caption far too long for the narrow column it is shown in");
    // The test body tells the rows apart by the exact text "Short", the only one expected to fit
    // uncut.
    QTest::newRow("whole text") << QStringLiteral("Short") << QString() << QString();
    QTest::newRow("cut text") << longText << QString() << longText;
    QTest::newRow("cut text with its own tip") << longText << QStringLiteral("own tip") << QStringLiteral("own tip");
}

namespace {

// Asks aViewport for its tool tip at aPos: the tip shown is aShown, or none when that is empty.
void checkToolTip(QWidget *aViewport, const QPoint &aPos, const QString &aShown) {
    // The tool-tip event is sent straight to the viewport at the given point instead of waiting
    // for the pointer to hover there.
    QHelpEvent help(QEvent::ToolTip, aPos, aViewport->mapToGlobal(aPos));
    QApplication::sendEvent(aViewport, &help);
    // A missing tip cannot be polled for, so the check waits a short while and then requires that
    // none is shown.
    if (aShown.isEmpty()) {
        QTest::qWait(50);
        QVERIFY(QToolTip::text().isEmpty());
    } else {
        QTRY_COMPARE(QToolTip::text(), aShown);
    }
    // Hidden again so that the next data row starts with no tip on screen.
    QToolTip::hideText();
}

} // namespace

void TstSmallWidgets::treeViewShowsCutTextAsToolTip() {
    QFETCH(QString, text);
    QFETCH(QString, ownTip);
    QFETCH(QString, shown);
    // A tip left by an earlier row would be read as this row's, so it is hidden and its
    // disappearance waited for first.
    QToolTip::hideText();
    QTRY_VERIFY(QToolTip::text().isEmpty());

    TreeFixture f(QAbstractItemView::NoEditTriggers, NoHandler);
    f.model.item(0)->setText(text);
    if (!ownTip.isEmpty())
        f.model.item(0)->setToolTip(ownTip);
    // At 160 px wide the long caption cannot fit in the column, while "Short" can.
    f.view.resize(160, 120);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QCOMPARE(f.view.isTextCut(f.firstIndex()), text != QLatin1String("Short"));

    checkToolTip(f.view.viewport(), f.view.visualRect(f.firstIndex()).center(), shown);
}

namespace {

// A tree of two columns whose header texts are given, shown.
struct HeaderFixture {
    // One row and two columns, so the header has exactly two sections.
    QStandardItemModel model{1, 2};
    QMyTreeView view;

    HeaderFixture(const QString &first, const QString &second) {
        model.setHorizontalHeaderLabels({first, second});
        view.setModel(&model);
        view.resize(400, 120);
        view.show();
    }
    // qobject_cast gives null if the view's header is not a TElidingHeaderView; the tests check
    // for that before using it.
    TElidingHeaderView *header() const { return qobject_cast<TElidingHeaderView *>(view.header()); }
    // The header as painted, section 0 only.
    QImage firstSection() const {
        // Only the rectangle of section 0 is grabbed, so the second section's painting cannot
        // affect the comparison.
        const QRect area(header()->sectionViewportPosition(0), 0, header()->sectionSize(0),
                         header()->height());
        return header()->grab(area).toImage();
    }
};

} // namespace

void TstSmallWidgets::headerShowsCutTextAsToolTip_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("ownTip");
    QTest::addColumn<QString>("shown");
    // 300 px holds "Connection type" whole; 40 px cuts it.
    QTest::newRow("whole text") << 300 << QString() << QString();
    QTest::newRow("cut text") << 40 << QString() << QStringLiteral("Connection type");
    QTest::newRow("cut text with its own tip")
        << 40 << QStringLiteral("own tip") << QStringLiteral("own tip");
}

void TstSmallWidgets::headerShowsCutTextAsToolTip() {
    QFETCH(int, width);
    QFETCH(QString, ownTip);
    QFETCH(QString, shown);
    QToolTip::hideText();
    QTRY_VERIFY(QToolTip::text().isEmpty());

    HeaderFixture f(QStringLiteral("Connection type"), QStringLiteral("Status"));
    QVERIFY(f.header());
    if (!ownTip.isEmpty())
        f.model.setHeaderData(0, Qt::Horizontal, ownTip, Qt::ToolTipRole);
    f.header()->resizeSection(0, width);
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QCOMPARE(f.header()->isTextCut(0), width == 40);

    // A point 5 px inside section 0, halfway down the header.
    checkToolTip(f.header()->viewport(),
                 QPoint(f.header()->sectionViewportPosition(0) + 5, f.header()->height() / 2), shown);
}

// Width by width around the text's own width, with and without the sort indicator on the
// section: the header paints an ellipsis exactly where it says the text is cut, so the tool
// tip comes with every cut text and with no whole one.
void TstSmallWidgets::headerEndsCutTextInEllipsis_data() {
    QTest::addColumn<bool>("sorted");
    QTest::newRow("plain") << false;
    QTest::newRow("sorted by it") << true;
}

void TstSmallWidgets::headerEndsCutTextInEllipsis() {
    QFETCH(bool, sorted);
    HeaderFixture f(QStringLiteral("IP address/DNS"), QStringLiteral("Status"));
    TElidingHeaderView *header = f.header();
    QVERIFY(header);
    // Right elision is the default and is restored after every plain paint below.
    QCOMPARE(header->textElideMode(), Qt::ElideRight);
    header->setSortIndicatorShown(true);
    // The indicator is always shown and put on section 0 only in the sorted row, so the arrow
    // takes room from the text there.
    header->setSortIndicator(sorted ? 0 : 1, Qt::AscendingOrder);
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    const int textWidth = header->fontMetrics().horizontalAdvance(QStringLiteral("IP address/DNS"));
    int cutWidths = 0;
    int wholeWidths = 0;
    // Example: for a text 90 px wide the widths run 45, 47, … up to 150, crossing the point where
    // the text starts to fit.
    for (int width = textWidth / 2; width <= textWidth + 60; width += 2) {
        header->resizeSection(0, width);
        const QImage elided = f.firstSection();
        // The same section is painted with elision and again without it; the two images differ
        // only where an ellipsis was drawn.
        header->setTextElideMode(Qt::ElideNone);
        const QImage plain = f.firstSection();
        header->setTextElideMode(Qt::ElideRight);
        const bool painted = elided != plain;
        QVERIFY2(header->isTextCut(0) == painted,
                 qPrintable(QStringLiteral("width %1: cut %2, ellipsis painted %3")
                                .arg(width)
                                .arg(header->isTextCut(0))
                                .arg(painted)));
        (painted ? cutWidths : wholeWidths) += 1;
    }
    // Both cut and whole widths must occur, or the loop never crossed the boundary it is meant to
    // test.
    QVERIFY(cutWidths > 0 && wholeWidths > 0);
}

void TstSmallWidgets::indicatorStartsAndTurns() {
    BusyIndicator indicator;
    // A new indicator starts at angle 0, in the arc style, coloured with the palette's window-text
    // colour.
    QCOMPARE(indicator.angle(), 0);
    QCOMPARE(indicator.indicatorStyle(), BusyIndicator::StyleArc);
    QCOMPARE(indicator.color(), indicator.palette().color(QPalette::WindowText));
    // Its timer runs from construction, shown or not.
    QVERIFY(!indicator.isVisible());
    // Polled for up to 20 seconds, with the widget never shown.
    QTRY_VERIFY_WITH_TIMEOUT(indicator.angle() != 0, 20000);
}

void TstSmallWidgets::indicatorRotatesInThirtyDegreeSteps() {
    BusyIndicator indicator;
    const int start = indicator.angle();
    for (int tick = 1; tick <= 12; ++tick) {
        indicator.rotate();
        // Example: starting at 0 the angles run 30, 60, … 330, and the twelfth step wraps to 0.
        QCOMPARE(indicator.angle(), (start + 30 * tick) % 360);
    }
    QCOMPARE(indicator.angle(), start);
}

void TstSmallWidgets::indicatorPaintsEverySegment_data() {
    QTest::addColumn<BusyIndicator::IndicatorStyle>("style");
    // The drawing units are those of the 200 x 200 square that alphaAt maps onto the image.
    QTest::addColumn<QPointF>("segmentCentre"); // of the first segment, in drawing units
    QTest::addColumn<int>("turns");
    QTest::newRow("rect") << BusyIndicator::StyleRect << QPointF(0, -82.5) << 0;
    QTest::newRow("rect, turned") << BusyIndicator::StyleRect << QPointF(0, -82.5) << 3;
    QTest::newRow("ellipse") << BusyIndicator::StyleEllipse << QPointF(5, -85) << 0;
    QTest::newRow("ellipse, turned") << BusyIndicator::StyleEllipse << QPointF(5, -85) << 7;
}

// The leading segment is solid and the eleven behind it fade in steps of 1/12: each of them must
// show, with rising opacity, at its place turned by the indicator's angle.
void TstSmallWidgets::indicatorPaintsEverySegment() {
    QFETCH(BusyIndicator::IndicatorStyle, style);
    QFETCH(QPointF, segmentCentre);
    QFETCH(int, turns);

    BusyIndicator indicator;
    indicator.resize(120, 120);
    indicator.setIndicatorStyle(style);
    indicator.setColor(Qt::black);
    // The running timer may already have turned the indicator, so it is stepped back round to 0
    // before the chosen turns are applied.
    while (indicator.angle() != 0)
        indicator.rotate();
    for (int i = 0; i < turns; ++i)
        indicator.rotate();
    const QImage image = paintIndicator(indicator);

    // The centre of the square is left unpainted.
    QCOMPARE(alphaAt(image, QPointF(0, 0)), 0);
    for (int segment = 0; segment < 12; ++segment) {
        // With y pointing down the rotation turns clockwise on screen; example: 3 turns and
        // segment 0 rotate (0, -82.5) by 90 degrees to (82.5, 0), right of the centre.
        const QPointF centre = QTransform().rotate(30 * (turns + segment)).map(segmentCentre);
        // Segment 0 expects 255 and segment k expects 255·k/12 rounded: 21 for k = 1, 128 for k =
        // 6, 234 for k = 11, each within 6.
        const int expected = segment == 0 ? 255 : qRound(255 * segment / 12.0);
        const int alpha = alphaAt(image, centre);
        QVERIFY2(
            qAbs(alpha - expected) <= 6,
            qPrintable(
                QStringLiteral("segment %1: alpha %2, expected %3").arg(segment).arg(alpha).arg(expected)));
    }
}

void TstSmallWidgets::indicatorArcFadesBehindItsHead_data() {
    QTest::addColumn<int>("turns");
    // Each turn is 30 degrees, so 3 and 11 turns give 90 and 330 degrees.
    QTest::newRow("0 degrees") << 0;
    QTest::newRow("90 degrees") << 3;
    QTest::newRow("330 degrees") << 11;
}

// The arc is opaque at its head and fades out at 80 % of the turn behind it; the head moves
// clockwise with the angle, like the segments of the other styles.
void TstSmallWidgets::indicatorArcFadesBehindItsHead() {
    QFETCH(int, turns);
    BusyIndicator indicator;
    indicator.resize(120, 120);
    indicator.setColor(Qt::black);
    while (indicator.angle() != 0)
        indicator.rotate();
    for (int i = 0; i < turns; ++i)
        indicator.rotate();
    const QImage image = paintIndicator(indicator);

    // A point of the ring at a fraction of the gradient: counter-clockwise on screen from 3 o'clock,
    // starting at minus the angle.
    auto ringAt = [&](qreal fraction) {
        // Example: at an angle of 90 and fraction 0.02 this gives -82.8 degrees, a point near 6
        // o'clock, where the head sits after a quarter turn clockwise.
        const qreal degrees = fraction * 360 - indicator.angle();
        const qreal rad = qDegreesToRadians(degrees);
        // Radius 85 lies inside the ring, between its inner edge at 70 and the edge of the square.
        return alphaAt(image, QPointF(85 * qCos(rad), -85 * qSin(rad)));
    };
    // Going round from the head, the alpha must be above 220, then between 90 and 170 at 0.4,
    // under 15 at 0.8, and back above 200 just before the head.
    QVERIFY(ringAt(0.02) > 220);
    QVERIFY(ringAt(0.4) > 90 && ringAt(0.4) < 170);
    QVERIFY(ringAt(0.8) < 15);
    QVERIFY(ringAt(0.98) > 200);
    QCOMPARE(alphaAt(image, QPointF(0, 0)), 0);
    QCOMPARE(alphaAt(image, QPointF(45, 0)), 0); // inside the ring's inner edge (70)
}

void TstSmallWidgets::indicatorCentresItsSquare() {
    BusyIndicator indicator;
    // The widget is twice as wide as it is tall, so the 20 x 20 picture should sit from x = 10 to
    // 30, touching the top and bottom.
    indicator.resize(40, 20);
    indicator.setIndicatorStyle(BusyIndicator::StyleRect);
    indicator.setColor(Qt::black);
    const QImage image = paintIndicator(indicator);

    // The minimums start past the image and the maximums at -1, so any painted pixel replaces
    // them; with nothing painted the checks below fail.
    int minX = image.width(), maxX = -1, minY = image.height(), maxY = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                minX = qMin(minX, x);
                maxX = qMax(maxX, x);
                minY = qMin(minY, y);
                maxY = qMax(maxY, y);
            }
    // A 20 x 20 picture from x = 10, filled nearly to its edges.
    QVERIFY2(minX >= 10 && minX <= 12, qPrintable(QString::number(minX)));
    QVERIFY2(maxX >= 27 && maxX <= 29, qPrintable(QString::number(maxX)));
    QVERIFY(minY <= 2);
    QVERIFY(maxY >= 17);
}

// Pictures are cached for the whole process: a second indicator of the same size, angle and style
// but another colour must not be handed the first one's picture.
void TstSmallWidgets::indicatorsOfDifferentColoursKeepTheirColours() {
    // Each colour gets a new indicator at angle 0, so the only difference between the pictures is
    // the colour.
    auto paintedColour = [](QColor colour) {
        BusyIndicator indicator;
        indicator.resize(64, 64);
        indicator.setIndicatorStyle(BusyIndicator::StyleRect);
        indicator.setColor(colour);
        while (indicator.angle() != 0)
            indicator.rotate();
        const QImage image = paintIndicator(indicator);
        // 26 px above the centre of a 64 px image is 26 / 0.32 = 81.25 drawing units up, inside
        // the solid leading segment centred at 82.5; QColor built from a QRgb ignores its alpha,
        // so only the colour is compared.
        return QColor(image.pixel(image.width() / 2, image.height() / 2 - 26)).rgb();
    };
    QCOMPARE(paintedColour(Qt::red), QColor(Qt::red).rgb());
    QCOMPARE(paintedColour(Qt::blue), QColor(Qt::blue).rgb());
    // Painting red again after blue checks that a cached picture is not reused across the colour
    // change in either direction.
    QCOMPARE(paintedColour(Qt::red), QColor(Qt::red).rgb());
}

// QTEST_MAIN creates the full application object the widgets need, unlike the GUI-less tests.
QTEST_MAIN(TstSmallWidgets)
#include "tst_smallwidgets.moc"
