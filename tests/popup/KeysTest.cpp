/* The keys of the main window on the active channel-set, through the real
 * clipboard plugin: Ctrl+C and Ctrl+X take the selected area of the
 * channel-set, or all of it when nothing is selected, Ctrl+V pastes at the
 * position markers, Delete removes the selected area. */
#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "ScreenProgram.h"
#include "VukoChannelSets.h"
#include "VukoRender.h"
#include "VukoScreen.h"
#include "VukoScreenHooks.h"

using namespace ScreenProgram;

namespace {

class KeysEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Start({PluginLibrary("proc_clipboard")}); }
    void TearDown() override { Stop(); }
};
::testing::Environment *const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new KeysEnvironment);

QPoint At(QWidget *pDraw, int x) { return QPoint(x, pDraw->height() / 2); }

void Drag(QWidget *pDraw, int x0, int x1)
{
    QTest::mousePress(pDraw, Qt::LeftButton, {}, At(pDraw, x0));
    for (int i = 1; i <= 4; i++)
        QTest::mouseMove(pDraw, At(pDraw, x0 + (x1 - x0) * i / 4));
    QTest::mouseRelease(pDraw, Qt::LeftButton, {}, At(pDraw, x1));
    Settle();
}

void Key(Qt::Key Key, Qt::KeyboardModifiers fsModifiers = {})
{
    QTest::keyClick(Client(), Key, fsModifiers);
    Settle();
}

/* What a channel of the test channel-set holds: runs of original samples. */
std::vector<VukoSample> Original(int32_t iChannel, std::vector<std::pair<int64_t, int64_t>> aRuns)
{
    std::vector<VukoSample> a;
    for (auto [i0, i1] : aRuns)
        for (int64_t i = i0; i < i1; i++)
            a.push_back(SampleValue(iChannel, i));
    return a;
}

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pSet = NewChannelSet(2, 1000);
        ASSERT_NE(m_pSet, nullptr);
        ASSERT_EQ(VukoScreenHooks_QueryActiveChannelSet(), m_pSet);
        ASSERT_EQ(m_pSet->bWorkWithChannelSet, 1);
        Client()->setFocus();
    }
    void TearDown() override { DeleteAllChannelSets(); }

    QWidget *Draw(int32_t i) { return DrawWindowOf(ChannelAt(m_pSet, i)); }

    VukoChannelSet *m_pSet = nullptr;
};

TEST_F(KeysTest, CopyAndPasteTheSelectedAreaAtTheMarkers)
{
    Drag(Draw(0), 100, 200);
    QTest::mouseClick(Draw(0), Qt::LeftButton, {}, At(Draw(0), 500));
    Settle();
    ASSERT_EQ(VukoRender_QueryPosition(ChannelAt(m_pSet, 1)), 500);
    Key(Qt::Key_C, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    for (int32_t c = 0; c < 2; c++)
        EXPECT_EQ(ReadChannel(ChannelAt(m_pSet, c)), Original(c, {{0, 500}, {100, 201}, {500, 1000}}))
            << c;
}

TEST_F(KeysTest, CutWithoutASelectionTakesTheWholeChannelSet)
{
    Key(Qt::Key_X, Qt::ControlModifier);
    for (int32_t c = 0; c < 2; c++)
        EXPECT_EQ(ChannelAt(m_pSet, c)->i64Length, 0) << c;
    Key(Qt::Key_V, Qt::ControlModifier);
    for (int32_t c = 0; c < 2; c++)
        EXPECT_EQ(ReadChannel(ChannelAt(m_pSet, c)), Original(c, {{0, 1000}})) << c;
}

TEST_F(KeysTest, DeleteRemovesTheSelectedAreaAndKeepsTheClipboard)
{
    Drag(Draw(1), 10, 30);
    Key(Qt::Key_C, Qt::ControlModifier);
    Drag(Draw(1), 600, 699);
    Key(Qt::Key_Delete);
    for (int32_t c = 0; c < 2; c++)
        EXPECT_EQ(ReadChannel(ChannelAt(m_pSet, c)), Original(c, {{0, 600}, {700, 1000}})) << c;
    /* The copied samples are still there to paste (markers at 0). */
    Key(Qt::Key_V, Qt::ControlModifier);
    for (int32_t c = 0; c < 2; c++)
        EXPECT_EQ(ReadChannel(ChannelAt(m_pSet, c)),
                  Original(c, {{10, 31}, {0, 600}, {700, 1000}}))
            << c;
}

/* Keys act on the active channel-set only. */
TEST_F(KeysTest, KeysActOnTheActiveChannelSet)
{
    VukoChannelSet *pOther = NewChannelSet(1, 300, "Other");
    ASSERT_EQ(VukoScreenHooks_QueryActiveChannelSet(), m_pSet);
    QTest::mouseClick(DrawWindowOf(pOther->pChannelListHead), Qt::LeftButton);
    Settle();
    ASSERT_EQ(VukoScreenHooks_QueryActiveChannelSet(), pOther);
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(pOther->pChannelListHead->i64Length, 0);
    EXPECT_EQ(ChannelAt(m_pSet, 0)->i64Length, 1000);
}

} // namespace
