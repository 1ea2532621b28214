#pragma once

#include <QJSEngine>
#include <QMetaObject>
#include <QObject>
#include <QQmlEngine>

namespace lumivesta {

// The engine property under which the root (LumivestaApp) is attached to its QML engine.
inline constexpr auto kRootEngineProperty = "_lumivestaApp";

// The root's holder of the given class name, for the QML singleton factories of holders that
// live in other subsystems. It asks the root by name (LumivestaApp::holder), so a subsystem
// needs only this header, not the shell library that links it.
template <typename T>
T *holderFromEngine(QQmlEngine *engine, const char *name)
{
    QObject *root = engine ? engine->property(kRootEngineProperty).value<QObject *>() : nullptr;
    QObject *holder = nullptr;
    if (!root
        || !QMetaObject::invokeMethod(root, "holder", Qt::DirectConnection, Q_RETURN_ARG(QObject *, holder),
                                      Q_ARG(QString, QString::fromLatin1(name))))
        qFatal("%s requested from an engine without a LumivestaApp", name);
    T *typed = qobject_cast<T *>(holder);
    if (!typed)
        qFatal("The root has no %s", name);
    QJSEngine::setObjectOwnership(typed, QJSEngine::CppOwnership);
    return typed;
}

} // namespace lumivesta
