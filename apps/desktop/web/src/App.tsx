// The main interface's module. Loading it starts the command API module (and with it the
// start-up list_libraries call), which is why the gate loads it only after the first unlock.
import './api/api';
import './styles/main.css';
// The shortcut registry's module, with the shared menus and dialogs and their sheet.
import './shortcuts';

export default function MainWindow() {
    return <div className="main-window" data-view="main" />;
}
