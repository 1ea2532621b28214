// Section selection and the back rule of the main navigation.
#include "shell/NavigationController.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumivesta;

TEST(NavigationController, SelectsOnlyTheFiveSections)
{
    NavigationController nav;
    QSignalSpy changed(&nav, &NavigationController::selectedIndexChanged);
    EXPECT_EQ(nav.selectedIndex(), 0);
    struct Case {
        int index;
        bool accepted;
        int selected;
    };
    // The cases run in order on one controller, so a refused index must leave the section chosen
    // before it: after 2, both 5 and -1 keep 2. Choosing 4 a second time is accepted.
    const Case cases[] = {{2, true, 2}, {5, false, 2}, {-1, false, 2}, {4, true, 4}, {4, true, 4}, {0, true, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(nav.navigate(c.index), c.accepted) << c.index;
        EXPECT_EQ(nav.selectedIndex(), c.selected) << c.index;
    }
    // One signal each for the moves to 2, 4 and 0.
    EXPECT_EQ(changed.count(), 3) << "selecting the shown section again changes nothing";
}

TEST(NavigationController, BackGoesHomeThenAsksToExit)
{
    NavigationController nav;
    // Starts at 1 because section 0 is Home, where back() asks to exit instead.
    for (int section = 1; section <= 4; ++section) {
        nav.navigate(section);
        EXPECT_EQ(nav.back(), NavigationController::WentHome) << section;
        EXPECT_EQ(nav.selectedIndex(), 0);
    }
    EXPECT_EQ(nav.back(), NavigationController::AskToExit);
    EXPECT_EQ(nav.selectedIndex(), 0) << "asking does not leave Home";
}
