#include "shell/LumivestaApp.h"

#include "shell/AppServices.h"
#include "shell/ThemeProvider.h"

#include <QQmlEngine>

namespace lumivesta {

namespace {
constexpr auto kEngineProperty = "_lumivestaApp";
}

LumivestaApp::LumivestaApp(AppServices &services, QObject *parent) : QObject(parent), m_services(services)
{
    setObjectName(QStringLiteral("LumivestaApp"));
}

LumivestaApp::~LumivestaApp() = default;

ThemeProvider *LumivestaApp::themeProvider()
{
    if (!m_themeProvider) {
        m_themeProvider = new ThemeProvider(*m_services.storage, this);
        m_themeProvider->setObjectName(QStringLiteral("ThemeProvider"));
    }
    return m_themeProvider;
}

void LumivestaApp::attachTo(QQmlEngine &engine)
{
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

LumivestaApp *LumivestaApp::fromEngine(QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    return qobject_cast<LumivestaApp *>(engine->property(kEngineProperty).value<QObject *>());
}

} // namespace lumivesta
