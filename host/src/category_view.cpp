/*
 * Looks up a category id in a name table that the view shares, read-only, through its shared
 * pointer. The arguments are checked first, then the factory's fault point, then the table.
 */
#include "category_view.h"

#include "boundary_guard.h"

#include <oru/category_info.h>

#include <stdexcept>
#include <utility>

namespace blockpage::host {

CategoryView::CategoryView(oru::objptr_t<CategoryViewFactory> factory, std::shared_ptr<const CategoryNames> names)
    : factory_(std::move(factory)), names_(std::move(names)) {}

oru::ResultCode ORU_CALL CategoryView::GetCategoryRecursive(const std::uint32_t* categoryId, CategoryInfo* info) {
    if (!categoryId || !info) return oru::rc::kInvalidArgument;
    if (factory_->Instrumented()) {
        FaultPoint& fault = factory_->CategoryFault();
        if (fault.Pass()) return fault.Code();
    }
    const auto it = names_->find(*categoryId);
    if (it == names_->end()) return oru::rc::kNotFound;
    // Growing the caller's string can throw, so the copy runs under the guard and bad_alloc
    // becomes kOutOfMemory.
    return Guard(ServiceCallFailure{}, [&] {
        info->name.assign(it->second.data(), it->second.size());
        return oru::rc::kOk;
    });
}

} // namespace blockpage::host
