/*
 * Finds shared holders by type and ties the context to a QML engine through a dynamic property.
 * registerHolder fills the factory table that holderOf reads, so registration must come before the
 * first request, as attachTo must before fromEngine.
 */
#include "core/AppContext.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace lumivesta {

namespace {
// The engine property that carries the context.
constexpr auto kContextProperty = "lumivestaAppContext";
} // namespace

AppContext::AppContext(AppServices &services, QObject *parent) : QObject(parent), m_services(services)
{
    setObjectName(QStringLiteral("AppContext"));
}

AppContext::~AppContext() = default;

QObject *AppContext::holderOf(const QMetaObject &type) const
{
    // The key is the meta-object's address, so only the exact registered type matches; asking for
    // its base class gives null.
    const auto factory = m_factories.constFind(&type);
    return factory == m_factories.cend() ? nullptr : (*factory)();
}

void AppContext::missingHolder(const QMetaObject &type)
{
    qFatal("The application context has no %s", type.className());
}

void AppContext::keepFromQml(QObject *holder)
{
    QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
}

void AppContext::attachTo(QQmlEngine &engine)
{
    // The engine keeps a bare pointer, so the context must outlive every lookup through it.
    engine.setProperty(kContextProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

AppContext &AppContext::fromEngine(QQmlEngine *engine)
{
    // qobject_cast: whatever else an engine property might hold, only a real context is used.
    auto *context = engine ? qobject_cast<AppContext *>(engine->property(kContextProperty).value<QObject *>())
                           : nullptr;
    if (!context)
        qFatal("A QML engine without an application context: the root attaches one before loading any screen");
    return *context;
}

} // namespace lumivesta
