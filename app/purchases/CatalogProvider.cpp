/*
 * Copies the held products into a list of maps that QML can read, and passes QML's request for the
 * singleton on to AppContext.
 */
#include "purchases/CatalogProvider.h"

#include "core/AppContext.h"

#include <QVariantMap>

namespace lumivesta {

CatalogProvider::CatalogProvider(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("CatalogProvider"));
}

CatalogProvider *CatalogProvider::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<CatalogProvider>(qmlEngine);
}

QVariantList CatalogProvider::productsForQml() const
{
    // Built afresh on each read, so QML holds a copy that later changes to m_products do not
    // touch.
    QVariantList list;
    for (const ProductItem &product : m_products) {
        list << QVariantMap{{QStringLiteral("id"), product.id},
                            {QStringLiteral("name"), product.name},
                            {QStringLiteral("price"), product.price},
                            {QStringLiteral("imageUrl"), product.imageUrl}};
    }
    return list;
}

} // namespace lumivesta
