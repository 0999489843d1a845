/* The recovery question at start and what its buttons do. */
#include "VukoRecoveryDialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "VukoLog.h"
#include "VukoPMQt.h"
#include "VukoRecovery.h"

namespace {

// Puts a single question for all the offers found and applies the one answer to each of them. The
// dialog's buttons end it with a VUKO_RECOVERY_ result; VukoRecoveryDialog_OfferAtStart runs it,
// turns the result into one of the three choices and walks the offers in order. Problems met while
// recovering are collected and shown in one message at the end, so a problem with one offer does
// not keep the next from being tried.
QDialog *MakeDialog(QWidget *pParent, const std::string &strQuestion)
{
    auto *pDialog = new QDialog(pParent);
    pDialog->setObjectName("recoveryDialog");
    pDialog->setWindowTitle("Vuko");
    auto *pLayout = new QVBoxLayout(pDialog);
    auto *pText = new QLabel(QString::fromStdString(strQuestion), pDialog);
    pText->setObjectName("recoveryText");
    pText->setWordWrap(true);
    pLayout->addWidget(pText);
    auto *pButtons = new QHBoxLayout;
    pButtons->addStretch(1);
    const struct {
        const char *pchText;
        const char *pchName;
        int32_t iResult;
    } aButtons[] = {{"&Recover", "recoverButton", VUKO_RECOVERY_RECOVER},
                    {"&Discard", "discardButton", VUKO_RECOVERY_DISCARD},
                    {"&Later", "laterButton", VUKO_RECOVERY_LATER}};
    for (const auto &B : aButtons) {
        auto *pButton = new QPushButton(B.pchText, pDialog);
        pButton->setObjectName(B.pchName);
        // Copied for the lambda, because the button table is local and gone by the time of a
        // click.
        const int32_t iResult = B.iResult;
        QObject::connect(pButton, &QPushButton::clicked, pDialog,
                         [pDialog, iResult] { pDialog->done(iResult); });
        pButtons->addWidget(pButton);
        // Enter in the dialog chooses Recover.
        if (iResult == VUKO_RECOVERY_RECOVER)
            pButton->setDefault(true);
    }
    pLayout->addLayout(pButtons);
    /* Esc (and the close button) put it off. */
    QObject::connect(pDialog, &QDialog::rejected, pDialog,
                     [pDialog] { pDialog->setResult(VUKO_RECOVERY_LATER); });
    return pDialog;
}

} // namespace

int32_t VukoRecoveryDialog_OfferAtStart(HWND hwndOwner)
{
    const std::vector<VukoRecoveryOffer> aOffers = VukoRecovery_FindOffers();
    // Without offers no dialog is made, and 0 is distinct from the three choices.
    if (aOffers.empty())
        return 0;
    const std::string strQuestion = VukoRecovery_QuestionText(aOffers);
    // The last callback is empty because the dialog has no fields to read: its result is the whole
    // answer.
    int32_t iChoice = VukoRunDialog(
        hwndOwner, [&](QWidget *pParent) { return MakeDialog(pParent, strQuestion); },
        [](QDialog *, int32_t) {});
    // An unexpected result, such as 0, counts as Later, so nothing is recovered or discarded
    // without an explicit choice.
    if (iChoice != VUKO_RECOVERY_RECOVER && iChoice != VUKO_RECOVERY_DISCARD)
        iChoice = VUKO_RECOVERY_LATER;
    std::string strProblems;
    for (const VukoRecoveryOffer &Offer : aOffers) {
        if (iChoice == VUKO_RECOVERY_DISCARD) {
            VukoRecovery_Discard(Offer);
        } else if (iChoice == VUKO_RECOVERY_LATER) {
            VukoRecovery_Later(Offer);
        } else {
            VukoRecoveryResult Result;
            VukoRecovery_Recover(Offer, 1, &Result);
            // One problem a line, gathered across all offers.
            for (const std::string &s : Result.aProblems)
                strProblems += s + "\n";
        }
    }
    VukoLog("[Recovery] : %s: %s\n", strQuestion.c_str(),
            iChoice == VUKO_RECOVERY_RECOVER   ? "Recover"
            : iChoice == VUKO_RECOVERY_DISCARD ? "Discard"
                                               : "Later");
    if (!strProblems.empty())
        VukoMessageBox(hwndOwner, ("Not everything could be recovered:\n" + strProblems).c_str(),
                       "Vuko", VUKO_MB_OK | VUKO_MB_WARNING | VUKO_MB_MOVEABLE);
    return iChoice;
}
