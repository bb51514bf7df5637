"""The mutated packages' tally: tried, accepted and differing, by family
of change and by form, and for each form that differs the first package
that shows it and what each reader did on it."""


class Counted:
    def __init__(self):
        self.tried = self.accepted = self.differing = 0

    def add(self, accepted, differing):
        self.tried += 1
        self.accepted += accepted
        self.differing += differing

    def row(self, name, width):
        return "%-*s %6d %9d %10d" % (width, name, self.tried, self.accepted, self.differing)


class Form(Counted):
    def __init__(self):
        super().__init__()
        self.first = None  # the first package with a difference
        self.readers = {}  # reader -> [packages it differs on, its first difference]

    def add_differences(self, package, differences):
        self.first = self.first or package
        for reader, lines in differences.items():
            self.readers.setdefault(reader, [0, lines[0]])[0] += 1


class MutationTally:
    def __init__(self):
        self.families = {}  # family -> Counted
        self.forms = {}     # (family, form) -> Form

    def record(self, package, accepted, differences):
        """Counts the package; returns whether it is the first difference
        of its form."""
        self.families.setdefault(package.family, Counted()).add(accepted, bool(differences))
        form = self.forms.setdefault((package.family, package.form), Form())
        form.add(accepted, bool(differences))
        if differences:
            form.add_differences(package, differences)
        return bool(differences) and form.differing == 1

    def summary(self, rerun, every_form=False, widest=300):
        """The mutations by family; every form (every_form) or those that
        differ; then each form accepted with a difference, with the
        options that rebuild its first package and each reader's first
        difference on it: what the tar reader must refuse."""
        total = Counted()
        for counted in self.families.values():
            total.tried += counted.tried
            total.accepted += counted.accepted
            total.differing += counted.differing
        print("mutations: %d tried, %d accepted (%.0f%%), %d differing" % (
            total.tried, total.accepted, 100.0 * total.accepted / max(total.tried, 1), total.differing))
        print("%-58s %6s %9s %10s" % ("mutation family", "tried", "accepted", "differing"))
        for name, counted in sorted(self.families.items()):
            print(counted.row(name, 58))
        if every_form:
            print("%-90s %6s %9s %10s" % ("mutation form", "tried", "accepted", "differing"))
            for (family, form), counted in sorted(self.forms.items()):
                print(counted.row("%s: %s" % (family, form), 90))
        differing = sorted((key, form) for key, form in self.forms.items() if form.differing)
        if differing:
            print("mutation forms accepted with a difference (tried, accepted, differing), the first package, "
                  "and for each reader the packages it differs on and its first difference:")
        for (family, name), form in differing:
            print("  %s: %s (%d, %d, %d): %s" % (family, name, form.tried, form.accepted, form.differing,
                                               rerun(form.first)))
            for reader, (count, line) in sorted(form.readers.items()):
                shown = "    %s (%d): %s" % (reader, count, line)
                print(shown if len(shown) <= widest else shown[:widest - 3] + "...")
