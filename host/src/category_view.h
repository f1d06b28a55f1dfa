// A category view of the host: the category names of one language.
#pragma once

#include <blockpage_host/category_view_factory.h>
#include <blockpage_host/object.h>

#include <memory>

namespace blockpage::host {

class CategoryView final : public Object<ICategoryView> {
public:
    CategoryView(oru::objptr_t<CategoryViewFactory> factory, std::shared_ptr<const CategoryNames> names);

    oru::ResultCode ORU_CALL Reserved1() override { return oru::rc::kNotImplemented; }
    oru::ResultCode ORU_CALL Reserved2() override { return oru::rc::kNotImplemented; }
    oru::ResultCode ORU_CALL Reserved3() override { return oru::rc::kNotImplemented; }
    oru::ResultCode ORU_CALL Reserved4() override { return oru::rc::kNotImplemented; }
    oru::ResultCode ORU_CALL Reserved5() override { return oru::rc::kNotImplemented; }
    // The name of *categoryId into info->name through the string's own assignment; info->reserved is
    // left alone. An unknown id gives 0x8000004C and leaves info as it was.
    oru::ResultCode ORU_CALL GetCategoryRecursive(const std::uint32_t* categoryId, CategoryInfo* info) override;

private:
    ~CategoryView() override = default;

    const oru::objptr_t<CategoryViewFactory> factory_;
    const std::shared_ptr<const CategoryNames> names_;
};

} // namespace blockpage::host
