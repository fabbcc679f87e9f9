/*
 * A call on a family looks the argument up in an ordered map and, on a miss, has the derived
 * family build a member that carries both the argument and the family's address. Scopes match
 * family overrides and whole-family invalidation against that address, so one override entry also
 * covers members made later. An overriding family is a second object of the same kind: the scope
 * hands it the original member, it reads the argument back and answers with its own member, whose
 * build then runs.
 */
#pragma once
// Families: one provider per argument, e.g. per conversation id. Calling the family gives the
// member for that argument, created on first use and the same object ever after, so
// `messageProvider(chatId)` can be read, watched, listened to and overridden like any provider.
// Arguments need operator< (QString, integers, or a struct with a defaulted <=>).
//
//   inline const NotifierProviderFamily<MessageNotifier, QString> messageProvider{"message"};
//   inline const ProviderFamily<bool, QString> agentThinkingProvider{"agentThinking",
//       [](Ref& ref, const QString& chatId) { return ...; }, Lifetime::autoDispose};
//
//   auto state = container.read(messageProvider(chatId));
//   container.read(messageProvider(chatId).notifier)->sendText(text);

#include "platform/state/provider.h"
#include "platform/state/state_notifier.h"

#include <QString>

#include <concepts>
#include <map>
#include <string>

namespace state_detail {

// The text goes into the member's name, while lookup uses the map key, so struct arguments that
// share the text "…" are still separate members. In a family named "message", the integer 42 gives
// "message(42)".
template <typename Arg> std::string argText(const Arg& arg)
{
    if constexpr (std::same_as<Arg, QString>) {
        return arg.toStdString();
    } else if constexpr (std::same_as<Arg, std::string>) {
        return arg;
    } else if constexpr (std::integral<Arg>) {
        return std::to_string(arg);
    } else {
        return "…";
    }
}

// Adds the argument to an ordinary provider, so code holding just a ProviderBase can find out
// which member it has.
template <typename Member, typename Arg> class FamilyMember final : public Member {
public:
    template <typename... A>
    FamilyMember(const void* family, Arg arg, A&&... memberArgs)
        : Member(std::forward<A>(memberArgs)...), arg_(std::move(arg))
    {
        this->setFamily(family);
    }
    const Arg& arg() const { return arg_; }

private:
    Arg arg_;
};

template <typename Member, typename Arg> class FamilyBase {
public:
    // Members carry this object's address as their family tag, so a copy would be a different
    // family whose members no existing override matches.
    FamilyBase(const FamilyBase&) = delete;
    FamilyBase& operator=(const FamilyBase&) = delete;
    virtual ~FamilyBase() = default;

    // The returned reference survives later insertions because the map holds pointers and nothing
    // here erases them. If makeMember throws, nothing is inserted and the next call tries again.
    // Lookup and insertion take no lock, so calls belong on one thread.
    const Member& operator()(const Arg& arg) const
    {
        auto it = members_.find(arg);
        if (it == members_.end()) it = members_.emplace(arg, makeMember(arg)).first;
        return *it->second;
    }
    const std::string& name() const { return name_; }
    Lifetime lifetime() const { return lifetime_; }

protected:
    FamilyBase(std::string name, Lifetime lifetime) : name_(std::move(name)), lifetime_(lifetime) {}
    const void* familyId() const { return static_cast<const void*>(this); }
    std::string memberName(const Arg& arg) const { return name_ + "(" + argText(arg) + ")"; }
    virtual std::unique_ptr<Member> makeMember(const Arg& arg) const = 0;

    ProviderOverride overrideMembers(std::shared_ptr<const FamilyBase> replacement) const
    {
        // The override owns the replacement family, which keeps its members alive for as long as a
        // scope uses them. The cast relies on being called just for members tagged with this
        // family's id, which makeMember creates as FamilyMember<Member, Arg>.
        return ProviderOverride(familyId(), [replacement](const ProviderBase& member) -> const ProviderBase& {
            return (*replacement)(static_cast<const FamilyMember<Member, Arg>&>(member).arg());
        });
    }

private:
    std::string name_;
    Lifetime lifetime_;
    // Mutable because families are declared const and still fill on demand.
    mutable std::map<Arg, std::unique_ptr<Member>> members_;
};

} // namespace state_detail

template <typename T, typename Arg> class ProviderFamily : public state_detail::FamilyBase<Provider<T>, Arg> {
public:
    using Build = std::function<T(Ref&, const Arg&)>;

    ProviderFamily(std::string name, Build build, Lifetime lifetime = Lifetime::keepAlive)
        : state_detail::FamilyBase<Provider<T>, Arg>(std::move(name), lifetime), build_(std::move(build))
    {
    }

    // Replaces the build of every member inside one scope.
    ProviderOverride overrideWith(Build build) const
    {
        // The lifetime is passed on because a scope asks the replacing member, not the original,
        // whether it may be disposed.
        return this->overrideMembers(std::make_shared<ProviderFamily>(this->name(), std::move(build), this->lifetime()));
    }

private:
    std::unique_ptr<Provider<T>> makeMember(const Arg& arg) const override
    {
        // The lambda holds its own copies of build and argument, so running it does not go back to
        // the family.
        return std::make_unique<state_detail::FamilyMember<Provider<T>, Arg>>(
            this->familyId(), arg, this->memberName(arg), [build = build_, arg](Ref& ref) { return build(ref, arg); }, this->lifetime());
    }

    Build build_;
};

template <typename N, typename Arg> class NotifierProviderFamily : public state_detail::FamilyBase<NotifierProvider<N>, Arg> {
public:
    using Create = std::function<std::shared_ptr<N>(Ref&, const Arg&)>;

    // Creates N from (Ref&, const Arg&) or from (const Arg&).
    explicit NotifierProviderFamily(std::string name, Lifetime lifetime = Lifetime::keepAlive)
        : NotifierProviderFamily(std::move(name), defaultCreate(), lifetime)
    {
    }
    NotifierProviderFamily(std::string name, Create create, Lifetime lifetime = Lifetime::keepAlive)
        : state_detail::FamilyBase<NotifierProvider<N>, Arg>(std::move(name), lifetime), create_(std::move(create))
    {
    }

    ProviderOverride overrideWith(Create create) const
    {
        return this->overrideMembers(
            std::make_shared<NotifierProviderFamily>(this->name(), std::move(create), this->lifetime()));
    }

private:
    static Create defaultCreate()
    {
        // The constructor is chosen at compile time, and the one taking Ref wins if N has both. An
        // N with neither can still be used by passing a factory, since this function is then not
        // instantiated.
        return [](Ref& ref, const Arg& arg) {
            if constexpr (std::is_constructible_v<N, Ref&, const Arg&>) {
                return std::make_shared<N>(ref, arg);
            } else {
                static_assert(std::is_constructible_v<N, const Arg&>,
                              "give the family a factory, or make N constructible from (Ref&, Arg) or (Arg)");
                return std::make_shared<N>(arg);
            }
        };
    }

    std::unique_ptr<NotifierProvider<N>> makeMember(const Arg& arg) const override
    {
        return std::make_unique<state_detail::FamilyMember<NotifierProvider<N>, Arg>>(
            this->familyId(), arg, this->memberName(arg),
            typename NotifierProvider<N>::Create([create = create_, arg](Ref& ref) { return create(ref, arg); }),
            this->lifetime());
    }

    Create create_;
};

// A settable value per argument, starting from initial(arg).
template <typename T, typename Arg> class StateProviderFamily : public NotifierProviderFamily<StateController<T>, Arg> {
public:
    // The initial value is computed when a member's controller is created, not when the family is
    // declared.
    StateProviderFamily(std::string name, std::function<T(const Arg&)> initial, Lifetime lifetime = Lifetime::keepAlive)
        : NotifierProviderFamily<StateController<T>, Arg>(
              std::move(name),
              [initial = std::move(initial)](Ref&, const Arg& arg) { return std::make_shared<StateController<T>>(initial(arg)); },
              lifetime)
    {
    }
};
