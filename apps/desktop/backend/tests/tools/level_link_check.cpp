// The program of the level link checks: it runs nothing; linking a whole level is the check.
int main() {
    return 0;
}
