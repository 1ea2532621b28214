import QtQuick
import Lumivesta.Ui
import Lumivesta.Account
import Lumivesta.Course
import Lumivesta.Playback
import Lumivesta.Downloads
import Lumivesta.Purchases
import Lumivesta.Updates

// Every screen the window's stack shows, by destination, and the update dialog. Kept out of
// the window's own file so that loading them (every feature's module and each screen's parts)
// does not delay the first frame: the window loads this once the splash is on screen, or at
// once when a screen is asked for sooner.
Item {
    visible: false

    readonly property Component loginScreen: Component {
        LoginScreen {
            onSignedIn: {
                CurriculumProvider.load() // not awaited
                Navigator.replaceAll(Navigator.SignedIn)
            }
        }
    }

    // Signed in: the main navigation with its five sections.
    readonly property Component signedInScreen: Component { MainNavigationScreen {} }
    readonly property Component placeholderScreen: Component { PlaceholderScreen {} }
    readonly property Component storedLessonsScreen: Component { DownloadsScreen {} }
    readonly property Component plansScreen: Component { MasterclassDetailScreen {} }
    readonly property Component ordersScreen: Component { OrdersScreen {} }
    readonly property Component playerScreen: Component {
        VideoPlayerScreen {
            watermarkText: AuthProvider.watermarkText
            onCloseRequested: Navigator.back()
        }
    }

    // Over every screen (it places itself in the window's overlay); the service says when.
    UpdateDialog {}

    Component.onCompleted: {
        Navigator.provide(Navigator.Login, loginScreen)
        Navigator.provide(Navigator.SignedIn, signedInScreen)
        Navigator.provide(Navigator.Player, playerScreen)
        Navigator.provide(Navigator.Placeholder, placeholderScreen)
        Navigator.provide(Navigator.StoredLessons, storedLessonsScreen)
        Navigator.provide(Navigator.Plans, plansScreen)
        Navigator.provide(Navigator.Orders, ordersScreen)
    }
}
