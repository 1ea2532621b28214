/*
 * Keeps the selected section in range and turns a back request into a move to Home or a question
 * about exiting.
 */
#include "shell/NavigationController.h"

namespace lumivesta {

bool NavigationController::navigate(int index)
{
    if (index < 0 || index >= SectionCount)
        return false;
    // Selecting the current section again succeeds without a signal.
    if (index != m_selected) {
        m_selected = index;
        Q_EMIT selectedIndexChanged();
    }
    return true;
}

NavigationController::BackOutcome NavigationController::back()
{
    if (m_selected != Home) {
        navigate(Home);
        return WentHome;
    }
    return AskToExit;
}

} // namespace lumivesta
