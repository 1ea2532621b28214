#pragma once

#include "core/AppServices.h"

#include <QHash>
#include <QObject>
#include <functional>

class QQmlEngine;

namespace lumivesta {

// What a feature works with: the process's services and the shared state holders, each found
// by its type. The root builds the context, registers a factory for each holder and owns both
// the context and the holders; controllers and QML singletons find the context through their
// QML engine. A feature therefore knows only this class, never the root that assembles it.
class AppContext : public QObject {
    Q_OBJECT

public:
    explicit AppContext(AppServices &services, QObject *parent = nullptr);
    ~AppContext() override;

    const AppConfig &config() const { return m_services.config; }
    PlatformFacilities &platform() { return m_services.platform; }
    DeviceService &devices() { return *m_services.devices; }
    SecureStorageService &storage() { return *m_services.storage; }
    ApiService &api() { return *m_services.api; }

    // The factory of the holder of type T. It makes the holder the first time it is asked for
    // and its owner keeps it; later calls return that same holder.
    template <typename T>
    void registerHolder(std::function<T *()> factory)
    {
        m_factories.insert(&T::staticMetaObject, [factory = std::move(factory)]() -> QObject * { return factory(); });
    }

    // The holder of type T. Asking for a type that no factory was registered for is a fault of
    // the assembly, never of the student's data: it ends the program with the type's name.
    template <typename T>
    T *holder()
    {
        T *typed = qobject_cast<T *>(holderOf(T::staticMetaObject));
        if (!typed)
            missingHolder(T::staticMetaObject);
        return typed;
    }

    // For the QML singleton factory (create) of a holder: the holder of the engine's context,
    // which QML must never delete.
    template <typename T>
    static T *qmlSingleton(QQmlEngine *engine)
    {
        T *typed = fromEngine(engine).holder<T>();
        keepFromQml(typed);
        return typed;
    }

    // Lets the controllers and QML singletons made by engine find this context.
    void attachTo(QQmlEngine &engine);
    // The context attached to engine. An engine without one is a fault of the assembly: it
    // ends the program.
    static AppContext &fromEngine(QQmlEngine *engine);

private:
    QObject *holderOf(const QMetaObject &type) const;
    [[noreturn]] static void missingHolder(const QMetaObject &type);
    static void keepFromQml(QObject *holder);

    AppServices &m_services;
    QHash<const QMetaObject *, std::function<QObject *()>> m_factories;
};

} // namespace lumivesta
