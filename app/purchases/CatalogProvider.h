#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

// One product of a catalogue as the web shop lists it.
struct ProductItem {
    QString id;
    QString name;
    double price = 0; // rupees
    QString imageUrl;

    friend bool operator==(const ProductItem &, const ProductItem &) = default;
};

// The product catalogue's holder. The store shows fixed products of its own and nothing loads
// a catalogue yet, so it stays empty; it exists so that a later catalogue has its one place.
class CatalogProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // [{id, name, price, imageUrl}]
    Q_PROPERTY(QVariantList products READ productsForQml NOTIFY productsChanged)

public:
    explicit CatalogProvider(QObject *parent = nullptr);

    // Hands QML the root's instance.
    static CatalogProvider *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    const QList<ProductItem> &products() const { return m_products; }

Q_SIGNALS:
    void productsChanged();

private:
    QVariantList productsForQml() const;

    QList<ProductItem> m_products;
};

} // namespace lumivesta
