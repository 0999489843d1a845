/* The popup menu: the host's "New" and "Delete" entries, a separator and
 * the processor plugins' entries by importance, with submenus as deep as
 * the plugins describe them. Every item has a node that remembers what it
 * stands for, so that the choice, which arrives as a command after the menu
 * has closed, can be looked up. */
#include "VukoPopupMenu.h"

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QPointer>

#include <stdio.h>
#include <string.h>

#include "VukoChannelSets.h"
#include "VukoCommands.h"
#include "VukoEditMenu.h"
#include "VukoListLock.h"
#include "VukoLog.h"
#include "VukoMainWindow.h"
#include "VukoMemory.h"
#include "VukoPMQt.h"
#include "VukoPlugins.h"
#include "VukoScreen.h"
#include "VukoWorker.h"

namespace {

// Showing the menu first destroys the previous one, then builds a QMenu tree and, beside it, a
// tree of nodes, under the popup mutex and the list lock. Choosing an item posts nothing but its
// id; the command that follows finds the node with that id and either queues a worker job for the
// plugin or calls a host command. The nodes must therefore outlive the visible menu, and stay
// until the next show or Uninitialize_PopupMenu. Initialize_PopupMenu has to run first, since
// showing and looking up do nothing without the mutex.
constexpr int32_t kFirstMenuID = 6000;
constexpr int32_t kLastMenuID = 6999;
// The popup window itself takes this id, so the separator, plugin entries and their submenus draw
// from 6051 to 6999. The ids below it stay free for the host's fixed items.
constexpr int32_t kPopupWindowID = 6050;
// Bounds the recursion between BuildSubmenu and AddPluginEntries: a plugin that answers every
// submenu with another one would otherwise nest until the ids ran out.
constexpr int32_t kMaxSubmenuDepth = 16;

// Host nodes carry these values both as item id and as entry id, which lets
// VukoPopupMenu_ProcessSelection switch on the entry id.
enum : int32_t {
    ID_NEW = 6000,
    ID_NEW_CHANNEL = 6001,
    ID_NEW_CHANNELSET = 6002,
    ID_DELETE = 6003,
    ID_DELETE_CHANNEL = 6004,
    ID_DELETE_CHANNELSET = 6005,
    ID_UNDO = 6006,
    ID_REDO = 6007,
};

} // namespace

/* One item of the current popup menu. */
typedef struct _VukoPopupMenuNode {
    HWND hwndMenu;
    uint32_t ulItemID;
    // NULL for host items and the separator; this is what decides between a worker job and a host
    // command.
    VukoPluginDesc *pPlugin;
    int32_t iEntryID;
    // The records the menu was opened for, copied from the build's context, so that the choice
    // acts on them and not on whatever is active by then.
    VukoChannelSet *pChannelSet;
    VukoChannel *pChannel;
    // Owned by this node: FreeNodes releases the children together with it.
    struct _VukoPopupMenuNode *pFirstChild;
    struct _VukoPopupMenuNode *pNext;
} VukoPopupMenuNode;

namespace {

// Guards the node tree and the popup pointer. Being non-null also serves as the sign that the
// module is initialised.
HMTX hmtxPopupMenu = nullptr;
VukoPopupMenuNode *pPopupMenuNodes = nullptr;
// The menu is a child of the main client, so Qt may delete it first; a QPointer then turns null
// instead of dangling.
QPointer<QMenu> pPopupWindow;

/* The state of one build. */
struct Build {
    int32_t iNextID;
    VukoPopupMenuContext Context;
    // Set when the first plugin with entries is met, so the separator appears once and not at all
    // when no plugin offers anything.
    bool bSeparator;
    int32_t iLeftOut;
};

/* The next free id, or 0 when the range is used up: the item is left out
 * (the build logs how many). */
int32_t TakeID(Build &B)
{
    // Ids are not reused within a build. With iNextID at 6999 the call returns 6999 and leaves
    // 7000; the next call returns 0 and counts one item as left out.
    if (B.iNextID > kLastMenuID) {
        B.iLeftOut++;
        return 0;
    }
    return B.iNextID++;
}

// Puts the node at the head of the list, so the list runs opposite to the menu; lookups go by id
// and do not depend on the order. When memory runs out the list is unchanged and the result is
// NULL.
VukoPopupMenuNode *AddNode(VukoPopupMenuNode **ppList, QMenu *pMenu, int32_t iItemID,
                           VukoPluginDesc *pPlugin, int32_t iEntryID, const Build &B)
{
    auto *pNode = static_cast<VukoPopupMenuNode *>(VukoMalloc(sizeof(VukoPopupMenuNode)));
    if (!pNode)
        return nullptr;
    pNode->hwndMenu = VukoHWNDFromWidget(pMenu);
    pNode->ulItemID = static_cast<uint32_t>(iItemID);
    pNode->pPlugin = pPlugin;
    pNode->iEntryID = iEntryID;
    pNode->pChannelSet = B.Context.pChannelSet;
    pNode->pChannel = B.Context.pChannel;
    pNode->pFirstChild = nullptr;
    pNode->pNext = *ppList;
    *ppList = pNode;
    return pNode;
}

// Loops over siblings and recurses into children, so the stack depth follows the nesting of the
// menus and not the number of items.
void FreeNodes(VukoPopupMenuNode *pList)
{
    while (pList) {
        // Read before the node is freed, as pList is gone afterwards.
        VukoPopupMenuNode *pNext = pList->pNext;
        FreeNodes(pList->pFirstChild);
        VukoFree(pList);
        pList = pNext;
    }
}

/* The choice comes to the main window as a command once the menu has
 * closed. */
void ConnectItem(QAction *pAction, int32_t iItemID)
{
    pAction->setObjectName(QString::number(iItemID));
    pAction->setData(iItemID);
    // The id alone is captured, not the node or the action: both may have been destroyed by a
    // newer menu before the posted command runs.
    QObject::connect(pAction, &QAction::triggered, [iItemID] {
        VukoPostToInterface([iItemID] { VukoMainWindow_Command(iItemID); });
    });
}

// Qt takes a single '&' as the mark of a shortcut letter, so it is doubled: "Cut & Fade" becomes
// "Cut && Fade" and is displayed as written. A NULL text gives an empty item.
QString ItemText(const char *pchText)
{
    return QString::fromUtf8(pchText ? pchText : "").replace('&', "&&");
}

QMenu *NewMenu(QWidget *pParent, int32_t iID, const char *pchTitle)
{
    auto *pMenu = new QMenu(pParent);
    pMenu->setObjectName(QString::number(iID));
    pMenu->setWindowTitle(QString::fromLatin1(pchTitle));
    return pMenu;
}

void AddHostItem(QMenu *pMenu, VukoPopupMenuNode *pParentNode, int32_t iID, const char *pchText,
                 const Build &B)
{
    // The node comes first: without one the item is not added, since its choice could not be
    // looked up.
    if (!AddNode(&pParentNode->pFirstChild, pMenu, iID, nullptr, iID, B))
        return;
    ConnectItem(pMenu->addAction(QString::fromLatin1(pchText)), iID);
}

void AddHostSubmenu(QMenu *pPopup, int32_t iID, const char *pchText, const char *pchTitle,
                    int32_t iChannelSetItem, int32_t iChannelItem, bool bWithChannel, Build &B)
{
    // The host's ids are fixed and do not come from TakeID, so these entries appear however many
    // items the plugins add.
    VukoPopupMenuNode *pNode = AddNode(&pPopupMenuNodes, pPopup, iID, nullptr, iID, B);
    if (!pNode)
        return;
    QMenu *pSubmenu = NewMenu(pPopup, iID, pchTitle);
    AddHostItem(pSubmenu, pNode, iChannelSetItem, "Channel-Set", B);
    if (bWithChannel)
        AddHostItem(pSubmenu, pNode, iChannelItem, "Channel", B);
    pSubmenu->setTitle(QString::fromLatin1(pchText));
    pSubmenu->menuAction()->setObjectName(QString::number(iID));
    pSubmenu->menuAction()->setData(iID);
    pPopup->addMenu(pSubmenu);
}

// Declared ahead because it and BuildSubmenu call each other.
void AddPluginEntries(QMenu *pMenu, VukoPopupMenuNode **ppList, VukoPluginDesc *pPlugin,
                      VukoPopupMenuEntry *pEntries, int32_t iCount, int32_t iDepth, Build &B);

/* "Undo <step>" / "Redo <step>" of the menu's channel-set, disabled when
 * there is nothing to undo or redo. */
void AddHistoryItem(QMenu *pPopup, int32_t iID,
                    std::string (*pfnText)(VukoChannelSet *, bool *), const Build &B)
{
    if (!AddNode(&pPopupMenuNodes, pPopup, iID, nullptr, iID, B))
        return;
    bool bEnabled = false;
    // pfnText supplies both the text and, through the pointer, whether the step can be taken.
    const std::string strText = pfnText(B.Context.pChannelSet, &bEnabled);
    QAction *pAction = pPopup->addAction(QString::fromStdString(strText).replace('&', "&&"));
    pAction->setEnabled(bEnabled);
    ConnectItem(pAction, iID);
}

/* The submenu of a plugin entry of style 0; deeper than 16 levels it stays
 * empty. NULL when no id is left for it. */
QMenu *BuildSubmenu(QMenu *pParent, VukoPopupMenuNode *pNode, int32_t iDepth, Build &B)
{
    // A submenu uses up two ids: one for its entry, taken by AddPluginEntries, and this one for
    // the menu window.
    const int32_t iID = TakeID(B);
    if (!iID)
        return nullptr;
    QMenu *pSubmenu = NewMenu(pParent, iID, "Vuko PopUp SubMenu");
    // AddPlugin starts at depth 1, so the plugin is asked for depths 1 to 16 and a submenu at
    // depth 17 comes back empty.
    if (iDepth > kMaxSubmenuDepth)
        return pSubmenu;
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    const int32_t rc = pNode->pPlugin->TypeSpecific.Processor.fnGetPopupMenuEntries(
        pNode->iEntryID, &B.Context, &iCount, &pEntries);
    // An empty answer is treated like a failure: it is logged, and the submenu is still shown,
    // with nothing in it.
    if (!rc || iCount <= 0 || !pEntries) {
        VukoLog("Plugin reported error. rc = %d\n", rc);
        fflush(stdout);
        return pSubmenu;
    }
    AddPluginEntries(pSubmenu, &pNode->pFirstChild, pNode->pPlugin, pEntries, iCount, iDepth + 1, B);
    // The entries are the plugin's memory and go back through its own function, after the texts
    // and ids have been copied into the menu and the nodes.
    pNode->pPlugin->TypeSpecific.Processor.fnFreePopupMenuEntries(iCount, pEntries);
    return pSubmenu;
}

// Fills one menu level. ppList is the list that belongs to it: the top list when called from
// AddPlugin, the parent node's children when called from BuildSubmenu.
void AddPluginEntries(QMenu *pMenu, VukoPopupMenuNode **ppList, VukoPluginDesc *pPlugin,
                      VukoPopupMenuEntry *pEntries, int32_t iCount, int32_t iDepth, Build &B)
{
    for (int32_t i = 0; i < iCount; i++) {
        const VukoPopupMenuEntry &Entry = pEntries[i];
        const int32_t iID = TakeID(B);
        // Going on instead of stopping lets TakeID count each remaining entry of this level, so
        // the logged number includes them.
        if (!iID)
            continue;
        VukoPopupMenuNode *pNode = AddNode(ppList, pMenu, iID, pPlugin, Entry.iEntryID, B);
        if (!pNode)
            continue;
        if (Entry.iEntryStyle == VUKO_POPUP_STYLE_SUBMENU) {
            QMenu *pSubmenu = BuildSubmenu(pMenu, pNode, iDepth, B);
            // Happens when the entry got the last id and none was left for its menu. The node
            // remains, but no visible item carries its id.
            if (!pSubmenu)
                continue;
            pSubmenu->setTitle(ItemText(Entry.pchEntryText));
            pSubmenu->menuAction()->setObjectName(QString::number(iID));
            pSubmenu->menuAction()->setData(iID);
            pMenu->addMenu(pSubmenu);
        } else {
            ConnectItem(pMenu->addAction(ItemText(Entry.pchEntryText)), iID);
        }
    }
}

void AddPlugin(QMenu *pPopup, VukoPluginDesc *pPlugin, Build &B)
{
    auto fnGet = pPlugin->TypeSpecific.Processor.fnGetPopupMenuEntries;
    if (!fnGet)
        return;
    int32_t iCount = 0;
    VukoPopupMenuEntry *pEntries = nullptr;
    // Entry id 0 asks for the plugin's top entries. A plugin with nothing to offer for this
    // context is passed over without a log line, unlike an empty submenu.
    if (!fnGet(0, &B.Context, &iCount, &pEntries) || iCount <= 0 || !pEntries)
        return;
    if (!B.bSeparator) {
        const int32_t iID = TakeID(B);
        if (iID && AddNode(&pPopupMenuNodes, pPopup, iID, nullptr, 0, B)) {
            QAction *pSeparator = pPopup->addSeparator();
            /* A line: a separator with a text is drawn as a labelled section. */
            pSeparator->setObjectName(QString::number(iID));
        }
        // Set even when the separator could not be made, so that later plugins do not put one
        // between their groups.
        B.bSeparator = true;
    }
    AddPluginEntries(pPopup, &pPopupMenuNodes, pPlugin, pEntries, iCount, 1, B);
    if (pPlugin->TypeSpecific.Processor.fnFreePopupMenuEntries)
        pPlugin->TypeSpecific.Processor.fnFreePopupMenuEntries(iCount, pEntries);
}

// The popup mutex must be held. Without a current menu it does nothing.
void DestroyPopupMenu(void)
{
    FreeNodes(pPopupMenuNodes);
    pPopupMenuNodes = nullptr;
    if (pPopupWindow) {
        pPopupWindow->hide();
        // Deferred deletion, because Qt may still be delivering an event of this menu; hide()
        // takes it off the screen at once.
        pPopupWindow->deleteLater();
    }
    pPopupWindow = nullptr;
}

// Searches depth first. Ids are unique within one build, so the first match is the only one.
const VukoPopupMenuNode *FindNode(const VukoPopupMenuNode *pList, uint32_t ulItemID)
{
    for (const VukoPopupMenuNode *p = pList; p; p = p->pNext) {
        if (p->ulItemID == ulItemID)
            return p;
        if (const VukoPopupMenuNode *pChild = FindNode(p->pFirstChild, ulItemID))
            return pChild;
    }
    return nullptr;
}

void QueuePluginAction(VukoPluginDesc *pPlugin, int32_t iEntryID, VukoChannelSet *pChannelSet,
                       VukoChannel *pChannel)
{
    // With the list lock busy, the lambda repeats the whole call later with the same arguments;
    // this attempt queues nothing.
    VukoListTryLockOrRetry Lock([=] { QueuePluginAction(pPlugin, iEntryID, pChannelSet, pChannel); });
    if (!Lock)
        return;
    auto *pJob = static_cast<VukoJobPopupAction *>(VukoMalloc(sizeof(VukoJobPopupAction)));
    if (!pJob)
        return;
    memset(pJob, 0, sizeof(*pJob));
    pJob->pPlugin = pPlugin;
    pJob->Context.pChannelSet = pChannelSet;
    pJob->Context.pChannel = pChannel;
    // Taken now, under the lock, and not from the build, because the list may have changed while
    // the menu was open.
    pJob->Context.pChannelSetListHead = pChannelSetListHead;
    pJob->iEntryID = iEntryID;
    // A job that was sent belongs to the worker; it is freed here only when sending failed.
    if (!VukoWorker_Send(VUKO_JOB_POPUPACTION, static_cast<int32_t>(sizeof(*pJob)), pJob))
        VukoFree(pJob);
}

} // namespace

int32_t Initialize_PopupMenu(void)
{
    // A repeated call keeps the existing mutex and reports success.
    if (hmtxPopupMenu)
        return 1;
    pPopupMenuNodes = nullptr;
    return VukoCreateMutexSem(&hmtxPopupMenu) == VUKO_NO_ERROR ? 1 : 0;
}

void Uninitialize_PopupMenu(void)
{
    if (!hmtxPopupMenu)
        return;
    // Waits for a lookup or a build in progress. The mutex is released before it is closed, and
    // the null handle turns later calls into no-ops.
    VukoRequestMutexSem(hmtxPopupMenu, SEM_INDEFINITE_WAIT);
    DestroyPopupMenu();
    VukoReleaseMutexSem(hmtxPopupMenu);
    VukoCloseMutexSem(hmtxPopupMenu);
    hmtxPopupMenu = nullptr;
}

void VukoPopupMenu_Show(VukoChannelSet *pChannelSet, VukoChannel *pChannel, const QPoint &ptGlobal)
{
    if (!hmtxPopupMenu || VukoRequestMutexSem(hmtxPopupMenu, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return;
    DestroyPopupMenu();
    // Tried, not waited for, so that the interface thread does not stall behind a worker. When it
    // is busy the popup mutex is released as well and the whole call runs again later.
    VukoListTryLock Lock;
    if (!Lock) {
        VukoReleaseMutexSem(hmtxPopupMenu);
        VukoRetryLater([=] { VukoPopupMenu_Show(pChannelSet, pChannel, ptGlobal); });
        return;
    }
    /* The clicked records may have gone while the build waited. */
    if ((pChannelSet && !VukoChannelSets_IsListed(pChannelSet)) ||
        (pChannel && !VukoChannelSets_IsChannelListed(pChannel))) {
        Lock.Unlock();
        VukoReleaseMutexSem(hmtxPopupMenu);
        return;
    }
    // This list is made for the caller: it has to last through the importance loop and is freed
    // once the menu is up.
    VukoPluginListNode *pProcessors = VukoPlugins_GetTypedList(VUKO_PLUGIN_TYPE_PROCESSOR);
    Build B;
    B.iNextID = kPopupWindowID;
    B.Context = VukoPopupMenuContext{pChannelSet, pChannel, pChannelSetListHead};
    B.bSeparator = false;
    B.iLeftOut = 0;
    // The window gets 6050 and the counter moves on to 6051 for the first plugin item.
    QMenu *pPopup = NewMenu(VukoScreen_QueryMainClient(), B.iNextID++, "Vuko PopUp Menu");
    pPopupWindow = pPopup;

    AddHostSubmenu(pPopup, ID_NEW, "New", "Vuko PopUp SubMenu for New", ID_NEW_CHANNELSET,
                   ID_NEW_CHANNEL, pChannelSet != nullptr, B);
    if (pChannelSet)
        AddHostSubmenu(pPopup, ID_DELETE, "Delete", "Vuko PopUp SubMenu for Delete",
                       ID_DELETE_CHANNELSET, ID_DELETE_CHANNEL, pChannel != nullptr, B);
    if (pChannelSet) {
        AddHistoryItem(pPopup, ID_UNDO, VukoEditMenu_UndoText, B);
        AddHistoryItem(pPopup, ID_REDO, VukoEditMenu_RedoText, B);
    }
    // One pass over the plugins per importance, highest first; equals keep their list order.
    // Importances 40, 90, 40 give the second plugin, then the first, then the third. A plugin
    // outside 0 to 100 is not shown.
    for (int32_t iImportance = 100; iImportance >= 0; iImportance--)
        for (VukoPluginListNode *p = pProcessors; p; p = p->pNext)
            if (p->pPlugin->iPluginImportance == iImportance)
                AddPlugin(pPopup, p->pPlugin, B);

    if (B.iLeftOut > 0)
        VukoLog("[ShowPopupMenu] : No menu id left above %d, %d item(s) left out\n", kLastMenuID,
                B.iLeftOut);
    // popup() returns at once, where exec() would wait for the choice, so neither lock is held
    // while the menu is open.
    pPopup->popup(ptGlobal);
    VukoPlugins_FreeTypedList(pProcessors);
    Lock.Unlock();
    VukoReleaseMutexSem(hmtxPopupMenu);
}

int32_t VukoPopupMenu_LookUpItem(int32_t iItemID, VukoPluginDesc **ppPlugin, int32_t *piEntryID,
                                 VukoChannelSet **ppChannelSet, VukoChannel **ppChannel)
{
    if (!hmtxPopupMenu || VukoRequestMutexSem(hmtxPopupMenu, SEM_INDEFINITE_WAIT) != VUKO_NO_ERROR)
        return 0;
    const VukoPopupMenuNode *pNode =
        iItemID >= kFirstMenuID && iItemID <= kLastMenuID
            ? FindNode(pPopupMenuNodes, static_cast<uint32_t>(iItemID))
            : nullptr;
    // The values are copied out while the mutex is held, because a new menu frees the nodes. After
    // the release pNode is merely compared with NULL.
    if (pNode) {
        if (ppPlugin)
            *ppPlugin = pNode->pPlugin;
        if (piEntryID)
            *piEntryID = pNode->iEntryID;
        if (ppChannelSet)
            *ppChannelSet = pNode->pChannelSet;
        if (ppChannel)
            *ppChannel = pNode->pChannel;
    }
    VukoReleaseMutexSem(hmtxPopupMenu);
    return pNode ? 1 : 0;
}

int32_t VukoPopupMenu_ProcessSelection(int32_t iItemID)
{
    VukoPluginDesc *pPlugin = nullptr;
    int32_t iEntryID = 0;
    VukoChannelSet *pChannelSet = nullptr;
    VukoChannel *pChannel = nullptr;
    if (!VukoPopupMenu_LookUpItem(iItemID, &pPlugin, &iEntryID, &pChannelSet, &pChannel))
        return 0;
    // Plugin entries run on the worker; the host's commands below run directly on this thread.
    if (pPlugin) {
        QueuePluginAction(pPlugin, iEntryID, pChannelSet, pChannel);
        return 1;
    }
    const HWND hwndOwner = VukoHWNDFromWidget(VukoScreen_QueryMainClient());
    // Ids that head a submenu, such as ID_NEW, and the separator with entry id 0 have no case and
    // end in the log line. The result is still 1, as the id was found.
    switch (iEntryID) {
    case ID_NEW_CHANNEL: MenuSelected_NewChannel(hwndOwner); break;
    case ID_NEW_CHANNELSET: MenuSelected_NewChannelSet(hwndOwner); break;
    case ID_DELETE_CHANNEL: MenuSelected_DeleteChannel(hwndOwner, pChannelSet, pChannel); break;
    case ID_DELETE_CHANNELSET: MenuSelected_DeleteChannelSet(hwndOwner, pChannelSet, pChannel); break;
    case ID_UNDO: VukoEditMenu_Undo(pChannelSet); break;
    case ID_REDO: VukoEditMenu_Redo(pChannelSet); break;
    default: VukoLog("[MainWindowProc] : Unknown base popupmenu entry id (%d)!\n", iEntryID); break;
    }
    return 1;
}
