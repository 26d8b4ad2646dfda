// Applications reach a member component's parameters by member name and
// parameter name through the container, and post commands for later
// execution. Nothing here takes a lock of the container: applications
// serialise their calls.

#include "AssemblyContainer.h"

#include <cstring>
#include <vector>

#include "BvTypeBase.h"
#include "IBvParameter.h"
#include "IxParameter.h"
#include "bv/IBaseParameter.h"

namespace {

// A view of the parameter through another of its interfaces; empty when the
// parameter does not offer it.
template <class T>
CRefHolder<T> viewAs(IxParameter* parameter, __BVIID__ iid)
{
    // When QueryInterface fails, the empty holder tells the caller that the view is missing.
    void* raw = nullptr;
    if (parameter->QueryInterface(iid, &raw) != BV_OK)
        return CRefHolder<T>();
    // The pointer handed out by QueryInterface is wrapped in the holder.
    return CRefHolder<T>(static_cast<T*>(raw));
}

}  // namespace

// The parameter list is released by the holder after each access; the
// parameter itself is never released, its reference count counts nothing.
BVRESULT CAssemblyContainer::findParameter(char const* function, CMetaString const& component,
                                           CMetaString const& parameter,
                                           CRefHolder<IBaseParameter>& list,
                                           IxParameter** found)
{
    // Without a component container nothing can be looked up, so this fails before any query.
    if (!haveComponentContainer(function))
        return BV_FAIL;
    void* raw = nullptr;
    // Asks the component with this name for its parameter list.
    BVRESULT const result =
        m_ComponentContainer->QueryComponentInterfaceByName(component, BVIID_IBaseParameter, &raw);
    if (result != BV_OK || !raw) {
        trace(BV_TRACE_WARNING, __LINE__, function, "BV : AC : component '%s' not found",
              text(component));
        // A query that succeeds but hands back no pointer answers BV_NOINTERFACE.
        return result != BV_OK ? result : BV_NOINTERFACE;
    }
    // The list goes into the caller's holder before the parameter lookup, so the holder releases
    // it on every path from here on.
    list = CRefHolder<IBaseParameter>(static_cast<IBaseParameter*>(raw));
    IxParameter* item = nullptr;
    // The lookup's result is not checked; only a null item counts as not found.
    list->get_Parameter(parameter, &item);
    if (!item) {
        trace(BV_TRACE_WARNING, __LINE__, function, "BV : AC : parameter '%s'\\'%s' not found",
              text(component), text(parameter));
        return BV_FAIL;
    }
    *found = item;
    return BV_OK;
}

// A value written by an application is marked as changed at run time, a
// mark that is never stored, and the component is told of it; what the
// parameter and the component make of the value is theirs to report.
BVRESULT CAssemblyContainer::markChangedAndNotify(IBaseParameter* list, IxParameter* parameter)
{
    // flags starts at 0, so a failed read still lets the changed bit be set on its own.
    int flags = 0;
    parameter->get_AccessFlags(&flags);
    // The OR is done on unsigned values, so the changed bit is added and every flag already set is
    // kept.
    parameter->put_AccessFlags(
        static_cast<int>(static_cast<unsigned int>(flags) | BV_ACCESS_CHANGED));
    // put_Parameter tells the component of the value; its result is dropped and the answer is
    // always BV_OK.
    list->put_Parameter(parameter);
    return BV_OK;
}

template <class Action>
BVRESULT CAssemblyContainer::onParameter(char const* function, CMetaString const& component,
                                         CMetaString const& parameter, Action&& action)
{
    // The list holder lives until the action returns, so the list pointer given to the action
    // stays valid.
    CRefHolder<IBaseParameter> list;
    IxParameter* item = nullptr;
    BVRESULT const result = findParameter(function, component, parameter, list, &item);
    // The action runs only after a successful lookup, and its result becomes the answer.
    return result != BV_OK ? result : action(list.get(), item);
}

// The 64-bit forms need the parameter's 64-bit view, which integers alone
// offer.
BVRESULT CAssemblyContainer::findInt64(char const* function, CMetaString const& component,
                                       CMetaString const& parameter,
                                       CRefHolder<IBaseParameter>& list,
                                       IxParameter** item,
                                       CRefHolder<IBvParameterInt64>& wide)
{
    // A failed lookup passes its result on before any 64-bit view is asked for.
    BVRESULT const result = findParameter(function, component, parameter, list, item);
    if (result != BV_OK)
        return result;
    // A parameter without the 64-bit view answers BV_FAIL, which rules out text and boolean
    // parameters.
    wide = viewAs<IBvParameterInt64>(*item, BVIID_IBvParameterInt64);
    if (!wide) {
        trace(BV_TRACE_WARNING, __LINE__, function,
              "BV : AC : parameters '%s'\\'%s' does not have Int64 interface", text(component),
              text(parameter));
        return BV_FAIL;
    }
    return BV_OK;
}

template <class Action>
BVRESULT CAssemblyContainer::onInt64(char const* function, CMetaString const& component,
                                     CMetaString const& parameter, Action&& action)
{
    // All three holders belong to this call and are released when it returns.
    CRefHolder<IBaseParameter> list;
    IxParameter* item = nullptr;
    CRefHolder<IBvParameterInt64> wide;
    BVRESULT const result = findInt64(function, component, parameter, list, &item, wide);
    return result != BV_OK ? result : action(list.get(), item, wide);
}

BVRESULT CAssemblyContainer::get_ComponentParameter(CMetaString const& component,
                                                    CMetaString const& parameter, int* value)
{
    return onParameter("get_ComponentParameter", component, parameter,
                       [&](IBaseParameter*, IxParameter* item) {
                           // The result of get_Value is dropped, so a parameter that was found
                           // always answers BV_OK.
                           item->get_Value(value);
                           return BVRESULT(BV_OK);
                       });
}

BVRESULT CAssemblyContainer::get_ComponentParameterDefault(CMetaString const& component,
                                                           CMetaString const& parameter, int* value)
{
    return onParameter("get_ComponentParameterDefault", component, parameter,
                       [&](IBaseParameter*, IxParameter* item) {
                           // As with the value, the default's read result is dropped.
                           item->get_DefaultValue(value);
                           return BVRESULT(BV_OK);
                       });
}

// No access check: a read-only parameter is written like any other, and a
// value the parameter clamps or refuses still answers 0.
BVRESULT CAssemblyContainer::put_ComponentParameter(CMetaString const& component,
                                                    CMetaString const& parameter, int value)
{
    return onParameter("put_ComponentParameter", component, parameter,
                       [&](IBaseParameter* list, IxParameter* item) {
                           // The value is written first; the changed mark and the notice to the
                           // component follow.
                           item->put_Value(value);
                           return markChangedAndNotify(list, item);
                       });
}

BVRESULT CAssemblyContainer::put_ComponentParameterDefault(CMetaString const& component,
                                                           CMetaString const& parameter, int value)
{
    return onParameter("put_ComponentParameterDefault", component, parameter,
                       [&](IBaseParameter*, IxParameter* item) {
                           // A new default is neither marked as changed nor reported to the
                           // component.
                           item->put_DefaultValue(value);
                           return BVRESULT(BV_OK);
                       });
}

BVRESULT CAssemblyContainer::get_ComponentParameter64(CMetaString const& component,
                                                      CMetaString const& parameter,
                                                      long long* value)
{
    return onInt64("get_ComponentParameter64", component, parameter,
                   [&](IBaseParameter*, IxParameter*, CRefHolder<IBvParameterInt64>& wide) {
                       // A null value pointer is skipped and the call still answers BV_OK.
                       if (value)
                           *value = wide->getValue64();
                       return BVRESULT(BV_OK);
                   });
}

BVRESULT CAssemblyContainer::get_ComponentParameterDefault64(CMetaString const& component,
                                                             CMetaString const& parameter,
                                                             long long* value)
{
    return onInt64("get_ComponentParameterDefault64", component, parameter,
                   [&](IBaseParameter*, IxParameter*, CRefHolder<IBvParameterInt64>& wide) {
                       // A null value pointer is skipped here as well.
                       if (value)
                           *value = wide->getDefaultValue64();
                       return BVRESULT(BV_OK);
                   });
}

BVRESULT CAssemblyContainer::put_ComponentParameter64(CMetaString const& component,
                                                      CMetaString const& parameter, long long value)
{
    return onInt64("put_ComponentParameter64", component, parameter,
                   [&](IBaseParameter* list, IxParameter* item,
                       CRefHolder<IBvParameterInt64>& wide) {
                       // The 64-bit view is released before the list is told; the changed mark
                       // goes through the plain parameter interface.
                       wide->setValue64(value);
                       wide.reset();
                       return markChangedAndNotify(list, item);
                   });
}

BVRESULT CAssemblyContainer::put_ComponentParameterDefault64(CMetaString const& component,
                                                             CMetaString const& parameter,
                                                             long long value)
{
    return onInt64("put_ComponentParameterDefault64", component, parameter,
                   [&](IBaseParameter*, IxParameter*, CRefHolder<IBvParameterInt64>& wide) {
                       // Like the 32-bit form, a new 64-bit default is not reported to the
                       // component.
                       wide->setDefaultValue64(value);
                       return BVRESULT(BV_OK);
                   });
}

// The text forms work through the enumeration view, which text parameters
// share; integers and booleans have no text, so a read leaves the value
// alone and answers BV_FAIL.
BVRESULT CAssemblyContainer::get_ComponentParameterText(CMetaString const& component,
                                                        CMetaString const& parameter,
                                                        CMetaString& value)
{
    CRefHolder<IBaseParameter> list;
    IxParameter* item = nullptr;
    BVRESULT const result =
        findParameter("get_ComponentParameterText", component, parameter, list, &item);
    if (result != BV_OK)
        return result;
    CRefHolder<IxParameterEnum> const items = viewAs<IxParameterEnum>(item, BVIID_IxParameterEnum);
    // No enumeration view means the parameter has no text; value keeps what the caller passed.
    if (!items)
        return BV_FAIL;
    // Once the view exists, the result of get_Text is dropped and the answer is BV_OK.
    items->get_Text(value);
    return BV_OK;
}

// The default's text is the item at the default value's index. The walk
// starts from the first item rather than from wherever an earlier walk over
// the parameter's texts stopped, so the answer does not depend on it.
BVRESULT CAssemblyContainer::get_ComponentParameterDefaultText(CMetaString const& component,
                                                               CMetaString const& parameter,
                                                               CMetaString& value)
{
    char const* const function = "get_ComponentParameterDefaultText";
    CRefHolder<IBaseParameter> list;
    IxParameter* item = nullptr;
    BVRESULT const result = findParameter(function, component, parameter, list, &item);
    if (result != BV_OK)
        return result;
    CRefHolder<IxParameterEnum> const items = viewAs<IxParameterEnum>(item, BVIID_IxParameterEnum);
    if (!items)
        return BV_FAIL;
    // Both start at 0, so if the reads fail the walk stops on the first text.
    int defaultIndex = 0;
    int count = 0;
    items->get_DefaultValue(&defaultIndex);
    items->get_ListSize(&count);
    // A negative list size is traced and answers BV_OK with value unchanged.
    if (count < 0) {
        trace(BV_TRACE_WARNING, __LINE__, function,
              "BV : AC : parameter '%s'\\'%s' no default value", text(component), text(parameter));
        return BV_OK;
    }
    CMetaString found;
    items->get_FirstText(found);
    // The walk calls get_NextText defaultIndex times. With defaultIndex 2 and count 5 it starts on
    // item 0 and steps twice, ending on item 2; with defaultIndex 0 it never steps. An index
    // outside 0 to count - 1 stops after count steps.
    for (int i = 0; i < count && i != defaultIndex; ++i)
        items->get_NextText(found);
    // value is assigned only here, once the walk has ended.
    value = found;
    trace(BV_TRACE_DEBUG, __LINE__, function, "BV : AC : parameter '%s'\\'%s' default value %s",
          text(component), text(parameter), text(found));
    return BV_OK;
}

BVRESULT CAssemblyContainer::put_ComponentParameterText(CMetaString const& component,
                                                        CMetaString const& parameter,
                                                        CMetaString const& value)
{
    char const* const function = "put_ComponentParameterText";
    CRefHolder<IBaseParameter> list;
    IxParameter* item = nullptr;
    BVRESULT const result = findParameter(function, component, parameter, list, &item);
    if (result != BV_OK)
        return result;
    CRefHolder<IxParameterEnum> const items = viewAs<IxParameterEnum>(item, BVIID_IxParameterEnum);
    // The test short-circuits, so put_Text is not called when the view is missing; a refused text
    // also answers BV_FAIL.
    if (!items || items->put_Text(value) != BV_OK) {
        trace(BV_TRACE_WARNING, __LINE__, function,
              "BV : AC : could not set parameter '%s'\\'%s' to \"%s\"", text(component),
              text(parameter), text(value));
        return BV_FAIL;
    }
    // The component is told, and its answer is returned; unlike the number forms, the text form
    // sets no changed mark.
    return list->put_Parameter(item);
}

BVRESULT CAssemblyContainer::put_ComponentParameterDefaultText(CMetaString const&,
                                                               CMetaString const&,
                                                               CMetaString const&)
{
    // Default texts cannot be written; the answer is always BV_NOTIMPL.
    return BV_NOTIMPL;
}

// Delayed commands -------------------------------------------------------------

BVRESULT CAssemblyContainer::PostCommand(__BV_CONTROL_COMMAND* command)
{
    // A null command is refused and nothing is queued.
    if (!command)
        return BV_FAIL;
    // The command is queued by value, so the caller may reuse its structure as soon as this
    // returns.
    __BV_CONTROL_COMMAND copy;
    copy.type = command->type;
    copy.name = command->name;
    // The whole data block is copied, result area included.
    std::memcpy(copy.data, command->data, sizeof copy.data);
    // A false return from AddTail becomes BV_FAIL.
    return m_DelayedCommands.AddTail(copy) ? BV_OK : BV_FAIL;
}

// The whole list goes to Command in one call, oldest first, so the
// component container sees the commands in the order they were posted.
BVRESULT CAssemblyContainer::PostAndExecuteCommand(__BV_CONTROL_COMMAND* command)
{
    // The new command joins any commands posted earlier and not yet executed.
    BVRESULT result = PostCommand(command);
    // The queue is empty only when this post failed and nothing was waiting; the post's result is
    // answered.
    if (m_DelayedCommands.IsEmpty()) {
        trace(BV_TRACE_ERROR, __LINE__, "PostAndExecuteCommand",
              "BV : AC: Delayed Command List is EMPTY");
        return result;
    }
    std::vector<__BV_CONTROL_COMMAND> batch;
    // reserve can throw; catching it answers BV_FAIL before anything is removed, so the queue
    // stays whole.
    try {
        batch.reserve(static_cast<size_t>(m_DelayedCommands.GetCount()));
    } catch (...) {
        return BV_FAIL;
    }
    // The queue is drained from its head, which keeps the order of posting and leaves it empty.
    while (!m_DelayedCommands.IsEmpty())
        batch.push_back(m_DelayedCommands.RemoveHead());
    // The answer of Command for the whole batch becomes the answer of this call.
    result = Command(batch.data(), static_cast<int>(batch.size()));
    // Only the result area, RESULT_SIZE bytes from RESULT_OFFSET, is copied back, taken from the
    // last command of the batch; when the post succeeded, that command is the caller's own.
    if (command) {
        std::memcpy(command->data + __BV_CONTROL_COMMAND::RESULT_OFFSET,
                    batch.back().data + __BV_CONTROL_COMMAND::RESULT_OFFSET,
                    __BV_CONTROL_COMMAND::RESULT_SIZE);
    }
    return result;
}
