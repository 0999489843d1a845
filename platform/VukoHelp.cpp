// The help page's section requests: dialogs of the host and of plugins ask
// for a section; the program installs the window that shows it.
#include <atomic>
#include <string>

#include "VukoPM.h"

namespace {

std::atomic<PFNVUKOSHOWHELP> g_pfnShowHelp{nullptr};

} // namespace

void VukoSetHelpHandler(PFNVUKOSHOWHELP pfnShow) { g_pfnShowHelp = pfnShow; }

void VukoShowHelp(const char *pchSection)
{
    if (!g_pfnShowHelp.load())
        return;
    std::string strSection = pchSection ? pchSection : VUKO_HELP_INDEX;
    VukoPostToInterface([strSection] {
        if (PFNVUKOSHOWHELP pfnShow = g_pfnShowHelp.load())
            pfnShow(strSection.c_str());
    });
}
