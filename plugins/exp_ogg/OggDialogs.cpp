/* The settings and comment dialogs of the Ogg export, built with Qt
 * Widgets and run through the platform's VukoRunDialog, so that they work
 * from any thread and can be answered by a dialog hook. */
#include "OggDialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>

#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "VukoPMQt.h"
#include "VukoPluginKit.h"

namespace {

constexpr const char *pchErrorCaption = "OGG Vorbis Export Plugin Error";
// The two dialogs keep their window positions under separate keys, so moving one does not affect
// the other.
constexpr const char *pchSettingsPosKey = "ExportPlugin_OGG_ExportPP";
constexpr const char *pchCommentPosKey = "ExportPlugin_OGG_CommentPP";
// Longest input in characters, shared by the comment name and the bit-rate fields.
constexpr int iFieldLimit = 32;

// Widgets are found by their number as objectName, so the plain decimal form matters: 289 becomes
// "289".
QString Id(int iId)
{
    return QString::number(iId);
}

/* Texts shown whole up to this many average characters and lines; longer
 * ones scroll. */
constexpr int iShownColumnsMin = 40, iShownColumnsMax = 80;
constexpr int iShownLinesMin = 4, iShownLinesMax = 12;

/* The size of a scroll area whose viewport shows the lines whole within
 * the limits above, with its frame and both scroll bars. */
QSize ScrollAreaSizeFor(const QAbstractScrollArea *pArea, const QStringList &aLines,
                        int cyLine)
{
    // Measured with the area's own font, so the result follows the user's font settings.
    const QFontMetrics fm(pArea->font());
    int cxText = 0;
    for (const QString &strLine : aLines)
        cxText = std::max(cxText, fm.horizontalAdvance(strLine));
    // With an average character of 8 pixels the text width is kept between 320 and 640: a line of
    // 200 still gets 320, one of 900 gets 640 and scrolls.
    cxText = std::clamp(cxText, fm.averageCharWidth() * iShownColumnsMin,
                        fm.averageCharWidth() * iShownColumnsMax);
    // Two lines still get the height of 4, thirty lines get that of 12.
    const int cyText = cyLine * std::clamp((int)aLines.size(), iShownLinesMin, iShownLinesMax);
    // The frame counts on both sides, plus one average character of air on each.
    const int cxyMargins = 2 * pArea->frameWidth() + 2 * fm.averageCharWidth();
    return QSize(cxText + cxyMargins + pArea->verticalScrollBar()->sizeHint().width(),
                 cyText + cxyMargins + pArea->horizontalScrollBar()->sizeHint().height());
}

/* The comment's value editor, as large as its text asks for. */
class CommentValueEditor : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    // An empty text splits into one empty line, and the limits in ScrollAreaSizeFor still give it
    // the minimum size.
    QSize sizeHint() const override
    {
        return ScrollAreaSizeFor(this, toPlainText().split(QLatin1Char('\n')),
                                 fontMetrics().lineSpacing());
    }
};

/* The list of comments, as wide as its longest comment asks for. */
class CommentList : public QListWidget {
public:
    using QListWidget::QListWidget;

    // A comment may hold line breaks, so each is split and the width follows the longest single
    // line rather than the whole text.
    QSize sizeHint() const override
    {
        QStringList aTexts;
        for (int i = 0; i < count(); i++)
            aTexts << item(i)->text().split(QLatin1Char('\n'));
        // An empty list has no row to measure, so the font's line spacing stands in for the row
        // height.
        const int cyRow = count() > 0 ? std::max(sizeHintForRow(0), fontMetrics().lineSpacing())
                                      : fontMetrics().lineSpacing();
        return ScrollAreaSizeFor(this, aTexts, cyRow);
    }
};

/* What the layout asks for with the texts set, within the screen. The size
 * kept from an earlier run may be larger, never smaller. */
void SizeToContent(QDialog *pDialog)
{
    // Takes the larger value in each direction: a dialog of 600 x 300 whose layout asks for 500 x
    // 400 becomes 600 x 400.
    QSize size = pDialog->size().expandedTo(pDialog->sizeHint());
    if (QScreen *pScreen = pDialog->screen() ? pDialog->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(pScreen->availableGeometry().size());
    // Applied after the cut to the screen, so the layout's minimum wins even on a screen too small
    // for it.
    pDialog->resize(size.expandedTo(pDialog->minimumSizeHint()));
}

// Depends on the dialog's current size, so it has to run after SizeToContent.
void CentreOnDesktop(QWidget *pWidget)
{
    QScreen *pScreen = pWidget->screen() ? pWidget->screen() : QGuiApplication::primaryScreen();
    if (!pScreen)
        return;
    QRect rectDesktop = pScreen->geometry();
    // The screen's own origin is added for desktops with several screens: a 600 wide dialog on a
    // 1920 wide screen starting at x = 1920 goes to 1920 + 660 = 2580.
    pWidget->move(rectDesktop.x() + (rectDesktop.width() - pWidget->width()) / 2,
                  rectDesktop.y() + (rectDesktop.height() - pWidget->height()) / 2);
}

// Inside a QDialog push buttons are auto-default, which makes a focused one react to Enter.
// Switching that off leaves Enter to the button explicitly made the default.
QPushButton *NewButton(const char *pchText, int iId, QWidget *pParent)
{
    QPushButton *pButton = new QPushButton(QString::fromUtf8(pchText), pParent);
    pButton->setObjectName(Id(iId));
    pButton->setAutoDefault(false);
    return pButton;
}

/* Ok at the left, Cancel at the right, as the templates place them. */
QHBoxLayout *NewOkCancelRow(QDialog *pDialog)
{
    // Both dialogs end with the id of the pressed button as their result instead of Qt's Accepted
    // or Rejected; the callers compare it with OGG_DID_OK and treat anything else as a cancel.
    QPushButton *pOk = NewButton("&Ok", OGG_DID_OK, pDialog);
    pOk->setDefault(true);
    QPushButton *pCancel = NewButton("&Cancel", OGG_DID_CANCEL, pDialog);
    QObject::connect(pOk, &QPushButton::clicked, pDialog, [pDialog] { pDialog->done(OGG_DID_OK); });
    QObject::connect(pCancel, &QPushButton::clicked, pDialog,
                     [pDialog] { pDialog->done(OGG_DID_CANCEL); });
    // Created without a parent; the caller must add it to the dialog's main layout, which then
    // owns it.
    QHBoxLayout *pRow = new QHBoxLayout;
    pRow->addWidget(pOk);
    pRow->addStretch(1);
    pRow->addWidget(pCancel);
    return pRow;
}

/* ---- the comment dialog (285) ---------------------------------------- */

class OggCommentDialog : public QDialog {
public:
    // Builds the widgets with empty fields; RunCommentDialog fills them before the size is worked
    // out, because the editor's size hint depends on its text.
    explicit OggCommentDialog(QWidget *pParent) : QDialog(pParent)
    {
        setObjectName(Id(OGG_DID_COMMENT));
        setWindowTitle(QStringLiteral("OGG comment"));
        setSizeGripEnabled(true);

        QGroupBox *pGroup = new QGroupBox(QStringLiteral("Comment"), this);
        pGroup->setObjectName(Id(286));
        QLabel *pNameLabel = new QLabel(QStringLiteral("Comment name"), pGroup);
        pNameLabel->setObjectName(Id(287));
        QLabel *pValueLabel = new QLabel(QStringLiteral("Comment value"), pGroup);
        pValueLabel->setObjectName(Id(288));
        pName = new QLineEdit(pGroup);
        pName->setObjectName(Id(290));
        pName->setMaxLength(iFieldLimit);
        /* room for the longest name in capitals */
        pName->setMinimumWidth(pName->fontMetrics().horizontalAdvance(
                                   QString(iFieldLimit, QLatin1Char('N'))) +
                               2 * pName->fontMetrics().averageCharWidth());
        pValue = new CommentValueEditor(pGroup);
        pValue->setObjectName(Id(289));
        // Tab moves on to the next control instead of entering a tab character, so Ok can be
        // reached from the keyboard.
        pValue->setTabChangesFocus(true);
        // Without wrapping a shown line equals a line of the text, which is what the size hint
        // measures.
        pValue->setLineWrapMode(QPlainTextEdit::NoWrap);
        // ScrollAreaSizeFor always reserves room for both bars, so they are always shown.
        pValue->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pValue->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

        QGridLayout *pGrid = new QGridLayout(pGroup);
        pGrid->addWidget(pNameLabel, 0, 0);
        pGrid->addWidget(pName, 0, 1);
        pGrid->addWidget(pValueLabel, 1, 0, Qt::AlignTop);
        pGrid->addWidget(pValue, 1, 1);
        pGrid->setColumnStretch(1, 1);
        pGrid->setRowStretch(1, 1);

        QVBoxLayout *pMain = new QVBoxLayout(this);
        // The stretch gives added height to the group, so enlarging the dialog enlarges the value
        // editor and not the button row.
        pMain->addWidget(pGroup, 1);
        pMain->addLayout(NewOkCancelRow(this));
    }

    // Public because RunCommentDialog fills and reads them directly; the widgets themselves belong
    // to the group box.
    QLineEdit *pName;
    QPlainTextEdit *pValue;
};

/* Runs the comment dialog over pOwner with the given name and value; true
 * with the joined "name=value" when ended with Ok. */
bool RunCommentDialog(QWidget *pOwner, const QString &strName, const QString &strValue,
                      QString *pstrComment)
{
    // Set at the end of the creation callback, so that a dialog that never came up can be told
    // from one that was cancelled.
    bool bMade = false;
    int32_t iResult = VukoRunDialog(
        VukoHWNDFromWidget(pOwner),
        [&](QWidget *pParent) -> QDialog * {
            OggCommentDialog *pDialog = new (std::nothrow) OggCommentDialog(pParent);
            if (!pDialog)
                return nullptr;
            pDialog->pName->setText(strName);
            pDialog->pValue->setPlainText(strValue);
            // The order matters: the size comes first because centring uses it, then a position
            // kept from an earlier run replaces the centred one, and the second call widens a
            // restored size that is too small for the present texts.
            SizeToContent(pDialog);
            CentreOnDesktop(pDialog);
            VukoRestoreWindowPos(pchCommentPosKey, pDialog);
            SizeToContent(pDialog);
            bMade = true;
            return pDialog;
        },
        [&](QDialog *pDialog, int32_t iEnded) {
            // The cast holds because the creation callback above makes no other type of dialog.
            auto *pComment = static_cast<OggCommentDialog *>(pDialog);
            // The fields are read here, while the dialog still exists. "TITLE" and "Song" become
            // "TITLE=Song"; on any other ending *pstrComment keeps its value.
            if (iEnded == OGG_DID_OK)
                *pstrComment = pComment->pName->text() + QLatin1Char('=') +
                               pComment->pValue->toPlainText();
            // Runs for every ending, so the window position is remembered after a cancel too.
            VukoStoreWindowPos(pchCommentPosKey, pDialog);
        });
    if (!bMade) {
        OggExportError("Could not create dialog window!");
        return false;
    }
    return iResult == OGG_DID_OK;
}

/* ---- the settings dialog (268) ---------------------------------------- */

/* Puts a bit-rate field's text back when it is left with a number outside
 * the limits; the text it had when it got the focus is kept here. */
class BitrateFieldGuard : public QObject {
public:
    using QObject::QObject;

    // Returns false on every path, so the field still handles the event itself; the guard only
    // watches.
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        /* NULL while the field is being destroyed (its focus-out comes then) */
        QLineEdit *pField = qobject_cast<QLineEdit *>(pWatched);
        if (!pField)
            return false;
        if (pEvent->type() == QEvent::FocusIn) {
            // One remembered text serves all the fields that share the guard, since only one
            // widget has the focus at a time.
            strFocusText = pField->text();
        } else if (pEvent->type() == QEvent::FocusOut) {
            int32_t iValue = 0;
            bool bFits = OggParseDecimal(pField->text().toUtf8().constData(), &iValue);
            // bFits is tested first because iValue means nothing after a failed parse. Both limits
            // are accepted values.
            if (!bFits || iValue < iOggBitrateMin || iValue > iOggBitrateMax)
                pField->setText(strFocusText);
        }
        return false;
    }

private:
    QString strFocusText;
};

// Groups the mode choice with its fields above an editable comment list. It works only on its own
// widgets: OggRunSettingsDialog copies the settings in, and ReadSettings copies them out after Ok.
class OggSettingsDialog : public QDialog {
public:
    explicit OggSettingsDialog(QWidget *pParent) : QDialog(pParent)
    {
        setObjectName(Id(OGG_DID_SETTINGS));
        setWindowTitle(QStringLiteral("OGG format settings"));
        setSizeGripEnabled(true);

        QVBoxLayout *pMain = new QVBoxLayout(this);
        pMain->addWidget(NewBitrateGroup());
        pMain->addWidget(NewCommentGroup(), 1);
        pMain->addLayout(NewOkCancelRow(this));
        // Must follow NewBitrateGroup, which creates the buttons and fields that ShowMode touches.
        ShowMode(OggBitrateMode::Quality);
    }

    /* Checks the mode's button; only the fields of that mode are enabled. */
    void ShowMode(OggBitrateMode Mode)
    {
        // setChecked sends no signal when the button is already checked, so the fields are also
        // updated explicitly on the next line.
        apModes[(int)Mode]->setChecked(true);
        EnableModeFields();
    }

    // The button's index is the enum value, so the array order and OggBitrateMode must stay in
    // step. With no button checked the answer is Quality.
    OggBitrateMode CheckedMode() const
    {
        for (int i = 0; i < 3; i++)
            if (apModes[i]->isChecked())
                return (OggBitrateMode)i;
        return OggBitrateMode::Quality;
    }

    QRadioButton *apModes[3]; /* in the order of OggBitrateMode */
    QDoubleSpinBox *pQuality;
    QLineEdit *pAverage;
    QLineEdit *apFields[3]; /* upper, nominal, lower */
    QListWidget *pList;

private:
    // Derives every state from the checked button, so it may run any number of times and in any
    // order.
    void EnableModeFields()
    {
        const OggBitrateMode Mode = CheckedMode();
        pQuality->setEnabled(Mode == OggBitrateMode::Quality);
        pAverage->setEnabled(Mode == OggBitrateMode::Average);
        for (int i = 0; i < 3; i++) {
            apFields[i]->setEnabled(Mode == OggBitrateMode::Managed);
            apFieldLabels[i]->setEnabled(Mode == OggBitrateMode::Managed);
        }
    }

    QLineEdit *NewBitrateField(const char *pchDefault, int iId, QObject *pGuard, QWidget *pParent)
    {
        QLineEdit *pField = new QLineEdit(QString::fromUtf8(pchDefault), pParent);
        pField->setObjectName(Id(iId));
        pField->setMaxLength(iFieldLimit);
        pField->setAlignment(Qt::AlignRight);
        pField->installEventFilter(pGuard);
        return pField;
    }

    QGroupBox *NewBitrateGroup()
    {
        QGroupBox *pGroup = new QGroupBox(QStringLiteral("General OGG format settings"), this);
        pGroup->setObjectName(Id(269));
        QGridLayout *pGrid = new QGridLayout(pGroup);
        // Shared by the average field and the three managed fields, and owned by the dialog.
        BitrateFieldGuard *pGuard = new BitrateFieldGuard(this);

        static const char *const apchModes[3] = {"&Quality", "&Average bit rate",
                                                 "Mana&ged bit rate"};
        for (int i = 0; i < 3; i++) {
            apModes[i] = new QRadioButton(QString::fromUtf8(apchModes[i]), pGroup);
            // The ids follow OGG_DID_MODE_QUALITY in array order, so a new mode needs the same
            // place in the ids, the enum and the captions.
            apModes[i]->setObjectName(Id(OGG_DID_MODE_QUALITY + i));
            // The slot reaches every field and label of this group, so no button may be checked
            // before all of them exist. Changing the mode fires it twice, once for the button
            // switched off and once for the one switched on.
            connect(apModes[i], &QRadioButton::toggled, this, [this] { EnableModeFields(); });
        }
        pQuality = new QDoubleSpinBox(pGroup);
        pQuality->setObjectName(Id(OGG_DID_QUALITY));
        pQuality->setRange(dOggQualityMin, dOggQualityMax);
        // Set before any value, because the spin box rounds what it is given: a prefilled quality
        // of 4.567 shows, and reads back, as 4.57.
        pQuality->setDecimals(2);
        pQuality->setSingleStep(1.0);
        pQuality->setValue(3.0);
        pQuality->setAlignment(Qt::AlignRight);
        pAverage = NewBitrateField("128000", OGG_DID_AVERAGE, pGuard, pGroup);

        /* buttons as wide as their texts: a click beside a text misses */
        pGrid->addWidget(apModes[0], 0, 0, Qt::AlignLeft);
        pGrid->addWidget(pQuality, 0, 1);
        pGrid->addWidget(apModes[1], 1, 0, Qt::AlignLeft);
        pGrid->addWidget(pAverage, 1, 1);
        // Spans both columns, as this mode has no field in its own row.
        pGrid->addWidget(apModes[2], 2, 0, 1, 2, Qt::AlignLeft);

        /* the managed mode's fields, indented below its button */
        static const char *const apchLabels[3] = {"Bitrate Upper", "Bitrate Nominal",
                                                  "Bitrate Lower"};
        // Starting texts only; OggRunSettingsDialog replaces them with the current settings before
        // the dialog is shown.
        static const char *const apchDefaults[3] = {"0", "128000", "0"};
        const int cxIndent = QFontMetrics(font()).averageCharWidth() * 3;
        for (int i = 0; i < 3; i++) {
            apFieldLabels[i] = new QLabel(QString::fromUtf8(apchLabels[i]), pGroup);
            // Labels take the ids 270 to 272 and fields 273 to 275, both in the order upper,
            // nominal, lower, and sit in grid rows 3 to 5.
            apFieldLabels[i]->setObjectName(Id(270 + i));
            apFieldLabels[i]->setIndent(cxIndent);
            apFields[i] = NewBitrateField(apchDefaults[i], 273 + i, pGuard, pGroup);
            pGrid->addWidget(apFieldLabels[i], 3 + i, 0);
            pGrid->addWidget(apFields[i], 3 + i, 1);
        }
        pGrid->setColumnStretch(0, 1);
        return pGroup;
    }

    QGroupBox *NewCommentGroup()
    {
        QGroupBox *pGroup = new QGroupBox(QStringLiteral("OGG comments"), this);
        pGroup->setObjectName(Id(276));
        pList = new CommentList(pGroup);
        pList->setObjectName(Id(279));
        // SelectedRow looks at one item only, which relies on this mode.
        pList->setSelectionMode(QAbstractItemView::SingleSelection);
        pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

        QPushButton *pUp = NewButton("&Up", 283, pGroup);
        QPushButton *pDown = NewButton("D&own", 284, pGroup);
        QPushButton *pNew = NewButton("&New", 280, pGroup);
        QPushButton *pModify = NewButton("&Modify", 281, pGroup);
        QPushButton *pDelete = NewButton("&Delete", 282, pGroup);
        connect(pNew, &QPushButton::clicked, this, [this] { OnNew(); });
        connect(pModify, &QPushButton::clicked, this, [this] { OnModify(); });
        connect(pDelete, &QPushButton::clicked, this, [this] { OnDelete(); });
        connect(pUp, &QPushButton::clicked, this, [this] { OnMove(-1); });
        connect(pDown, &QPushButton::clicked, this, [this] { OnMove(+1); });

        QHBoxLayout *pRow = new QHBoxLayout;
        pRow->addWidget(pNew);
        pRow->addStretch(1);
        pRow->addWidget(pModify);
        pRow->addStretch(1);
        pRow->addWidget(pDelete);

        QGridLayout *pGrid = new QGridLayout(pGroup);
        // The list covers two rows that stretch equally, which keeps Up at its top edge and Down
        // at its bottom edge when the dialog grows.
        pGrid->addWidget(pList, 0, 0, 2, 1);
        pGrid->addWidget(pUp, 0, 1, Qt::AlignTop);
        pGrid->addWidget(pDown, 1, 1, Qt::AlignBottom);
        pGrid->addLayout(pRow, 2, 0, 1, 2);
        pGrid->setColumnStretch(0, 1);
        pGrid->setRowStretch(0, 1);
        pGrid->setRowStretch(1, 1);
        return pGroup;
    }

    QLabel *apFieldLabels[3];

    // Asks for the selection and not the current row, because a list can have a current item that
    // is not selected. -1 means nothing is selected, and the callers must test for it.
    int SelectedRow() const
    {
        QList<QListWidgetItem *> aSelected = pList->selectedItems();
        return aSelected.isEmpty() ? -1 : pList->row(aSelected.first());
    }

    // Offers a sample name and value to edit; a cancelled dialog adds nothing.
    void OnNew()
    {
        QString strComment;
        if (!RunCommentDialog(this, QStringLiteral("NEWCOMMENT"), QStringLiteral("Vuko Rulez!"),
                              &strComment))
            return;
        pList->addItem(strComment);
        // Selects the new comment, so that Modify, Delete, Up and Down act on it at once.
        pList->setCurrentRow(pList->count() - 1);
    }

    void OnModify()
    {
        int iRow = SelectedRow();
        if (iRow < 0) {
            OggExportError("Please select a comment to modify!");
            return;
        }
        QListWidgetItem *pItem = pList->item(iRow);
        const QString strText = pItem->text();
        // Splits at the first '=', so "URL=a=b" is edited as "URL" and "a=b". A comment without
        // one goes entirely into the name, and Ok then joins it with a '=' and the value.
        const qsizetype iEquals = strText.indexOf(QLatin1Char('='));
        const QString strName = iEquals < 0 ? strText : strText.left(iEquals);
        const QString strValue = iEquals < 0 ? QString() : strText.mid(iEquals + 1);
        QString strComment;
        if (RunCommentDialog(this, strName, strValue, &strComment))
            pItem->setText(strComment);
    }

    void OnDelete()
    {
        int iRow = SelectedRow();
        if (iRow < 0) {
            OggExportError("Please select a comment to delete!");
            return;
        }
        // takeItem only detaches the item and passes its ownership to the caller, so the delete is
        // what frees it.
        if (VukoMessageBox(VukoHWNDFromWidget(this),
                           "Are you sure you want to delete the selected comment?",
                           "Delete comment",
                           VUKO_MB_YESNO | VUKO_MB_QUERY | VUKO_MB_MOVEABLE) == VUKO_MBID_YES)
            delete pList->takeItem(iRow);
    }

    // iStep is -1 for up and +1 for down; its sign also picks the message shown when nothing is
    // selected.
    void OnMove(int iStep)
    {
        int iRow = SelectedRow();
        if (iRow < 0) {
            OggExportError(iStep < 0 ? "Please select a comment to move up!"
                                     : "Please select a comment to move down!");
            return;
        }
        int iTarget = iRow + iStep;
        // The first row cannot go up nor the last one down: in a list of 3, row 2 + 1 = 3 is
        // refused without a message.
        if (iTarget < 0 || iTarget >= pList->count())
            return;
        // Taking the item out first makes iTarget right in both directions: moving A down in A, B,
        // C leaves B, C, and inserting at 1 gives B, A, C.
        QListWidgetItem *pItem = pList->takeItem(iRow);
        pList->insertItem(iTarget, pItem);
        // The selection follows the moved comment, so repeated clicks keep moving the same one.
        pList->setCurrentRow(iTarget);
    }
};

/* A field that does not hold a 32-bit number keeps the value it was
 * prefilled with. */
void ReadBitrateField(QLineEdit *pField, int32_t *piBitrate)
{
    int32_t iValue = 0;
    if (OggParseDecimal(pField->text().toUtf8().constData(), &iValue))
        *piBitrate = iValue;
}

// Copies the values of all modes, not just the checked one, so entries in the disabled fields are
// kept as well.
void ReadSettings(OggSettingsDialog *pDialog, OggSettings *pSettings)
{
    pSettings->Mode = pDialog->CheckedMode();
    pSettings->dQuality = pDialog->pQuality->value();
    ReadBitrateField(pDialog->pAverage, &pSettings->iBitrateAverage);
    ReadBitrateField(pDialog->apFields[0], &pSettings->iBitrateUpper);
    ReadBitrateField(pDialog->apFields[1], &pSettings->iBitrateNominal);
    ReadBitrateField(pDialog->apFields[2], &pSettings->iBitrateLower);
    // The list box holds the complete set of comments, including the prefilled ones, so the old
    // vector is replaced and not extended.
    pSettings->aComments.clear();
    try {
        // Gets the vector's storage in one step, before any text is converted.
        pSettings->aComments.reserve((size_t)pDialog->pList->count());
        for (int i = 0; i < pDialog->pList->count(); i++)
            pSettings->aComments.push_back(pDialog->pList->item(i)->text().toUtf8().toStdString());
    } catch (const std::bad_alloc &) {
        // All or nothing: a partly copied list is dropped, while the mode and bit rates read above
        // stay valid and the export can go on.
        pSettings->aComments.clear();
        OggExportError("Not enough memory to allocate list of comments!\n"
                       "Comments will not be saved.");
    }
}

} // namespace

void OggExportError(const char *pchMessage)
{
    VukoPluginShowError(pchMessage, pchErrorCaption);
}

// Skips leading white space, takes one optional sign and reads digits up to the first other
// character: " -42abc" gives -42, and a text without digits gives 0. False means the number does
// not fit 32 bits, and *piValue is then unchanged.
bool OggParseDecimal(const char *pchText, int32_t *piValue)
{
    const char *pch = pchText;
    // isspace and isdigit are undefined for negative values other than EOF, hence the casts for
    // bytes above 127.
    while (isspace((unsigned char)*pch))
        pch++;
    bool bNegative = false;
    if (*pch == '+' || *pch == '-')
        bNegative = *pch++ == '-';
    int64_t i64Value = 0;
    for (; isdigit((unsigned char)*pch); pch++) {
        i64Value = i64Value * 10 + (*pch - '0');
        // One more than INT32_MAX is let through here because -2147483648 is valid and the sign is
        // applied later. Leaving the loop at once also keeps a long row of digits from overflowing
        // the 64-bit sum.
        if (i64Value > (int64_t)INT32_MAX + 1)
            return false;
    }
    if (bNegative)
        i64Value = -i64Value;
    // After the sign is applied, this refuses +2147483648, the one value the loop lets through
    // that does not fit.
    if (i64Value > INT32_MAX)
        return false;
    *piValue = (int32_t)i64Value;
    return true;
}

// Copies *pSettings into a new dialog, runs it, and copies the fields back on Ok only, so a
// cancelled or failed dialog leaves the caller's settings as they were.
OggDialogOutcome OggRunSettingsDialog(HWND hwndOwner, OggSettings *pSettings)
{
    bool bMade = false;
    int32_t iResult = VukoRunDialog(
        hwndOwner,
        [&](QWidget *pParent) -> QDialog * {
            OggSettingsDialog *pDialog = new (std::nothrow) OggSettingsDialog(pParent);
            if (!pDialog)
                return nullptr;
            // Also switches the fields, so the dialog opens with only those of the stored mode
            // enabled.
            pDialog->ShowMode(pSettings->Mode);
            pDialog->pQuality->setValue(pSettings->dQuality);
            pDialog->pAverage->setText(QString::number(pSettings->iBitrateAverage));
            pDialog->apFields[0]->setText(QString::number(pSettings->iBitrateUpper));
            pDialog->apFields[1]->setText(QString::number(pSettings->iBitrateNominal));
            pDialog->apFields[2]->setText(QString::number(pSettings->iBitrateLower));
            pDialog->pList->clear();
            // Comments are UTF-8 in the settings and QString in the list; ReadSettings converts
            // them back the same way.
            for (const std::string &strComment : pSettings->aComments)
                pDialog->pList->addItem(QString::fromStdString(strComment));
            // Comes after the comments are added, because the list's size hint is computed from
            // its items.
            SizeToContent(pDialog);
            CentreOnDesktop(pDialog);
            VukoRestoreWindowPos(pchSettingsPosKey, pDialog);
            SizeToContent(pDialog);
            bMade = true;
            return pDialog;
        },
        [&](QDialog *pDialog, int32_t iEnded) {
            // Has to happen in this callback, where the dialog's widgets can still be read.
            if (iEnded == OGG_DID_OK)
                ReadSettings(static_cast<OggSettingsDialog *>(pDialog), pSettings);
            VukoStoreWindowPos(pchSettingsPosKey, pDialog);
        });
    // Checked before iResult, which says nothing about the user's choice when no dialog was made.
    if (!bMade) {
        OggExportError("Could not create dialog window!");
        return OggDialogOutcome::NotCreated;
    }
    return iResult == OGG_DID_OK ? OggDialogOutcome::Ok : OggDialogOutcome::Cancelled;
}
