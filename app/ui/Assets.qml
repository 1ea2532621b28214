pragma Singleton
import QtQml

// The one place that knows where the app's own pictures are compiled in: screens name a
// picture by role, never by its resource address.
QtObject {
    readonly property url appIcon: "qrc:/lumivesta/assets/app_icon_hd.png"
    readonly property url googleIcon: "qrc:/lumivesta/assets/google_icon.png"
    readonly property url masterclassPicture: "qrc:/lumivesta/assets/product_images/lumivesta-masterclass.webp"
    readonly property url bookPicture: "qrc:/lumivesta/assets/product_images/lumivesta-book.webp"
}
